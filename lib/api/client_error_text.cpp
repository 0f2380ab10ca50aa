/*
 * Maps client result codes to fixed GBK texts and copies them, NUL-terminated, into a caller's
 * buffer. The table is indexed by a code's distance from RC_NO_MEMORY, so its order must follow
 * the numbering of the codes.
 */
#include "api/client_error_text.h"

#include <cstring>

#include "TarselServer_c.h"

namespace tarsel {
namespace {

// GBK bytes of the Chinese texts in the comments.
constexpr std::
    string_view
        kTexts
            [] =
                {
                    "\xD3\xA6\xD3\xC3\xB7\xD6\xC5\xE4\xC4\xDA\xB4\xE6\xCA\xA7\xB0\xDC",  // 应用分配内存失败
                    "\xD3\xA6\xD3\xC3\xB4\xB4\xBD\xA8socket\xCA\xA7\xB0\xDC",  // 应用创建socket失败
                    "\xD3\xA6\xD3\xC3\xC1\xAC\xBD\xD3\xD4\xB6\xB3\xCC\xD6\xF7\xBB\xFA\xCA\xA7\xB0"
                    "\xDC",  // 应用连接远程主机失败
                    "\xD3\xA6\xD3\xC3\xCD\xA8\xD0\xC5\xCA\xB5\xC0\xFD\xBE\xE4\xB1\xFA\xCE\xAANULL",  // 应用通信实例句柄为NULL
                    "\xD3\xA6\xD3\xC3\xB7\xA2\xCB\xCD\xC7\xEB\xC7\xF3\xCA\xA7\xB0\xDC",  // 应用发送请求失败
                    "\xD3\xA6\xD3\xC3\xBD\xD3\xCA\xD5\xCF\xEC\xD3\xA6\xCA\xA7\xB0\xDC",  // 应用接收响应失败
                    "\xD3\xA6\xD3\xC3\xB5\xF7\xD3\xC3\xB7\xBD\xB7\xA8\xCA\xE4\xC8\xEB\xB2\xCE\xCA"
                    "\xFD\xB4\xED"
                    "\xCE\xF3",  // 应用调用方法输入参数错误
                    "\xD3\xA6\xD3\xC3\xB4\xF2\xBF\xAA\xB1\xBE\xB5\xD8\xCE\xC4\xBC\xFE\xB3\xF6\xB4"
                    "\xED",  // 应用打开本地文件出错
                    "\xD3\xA6\xD3\xC3\xBB\xF1\xC8\xA1\xB5\xC4\xB1\xBE\xB5\xD8\xCE\xC4\xBC\xFE\xB5"
                    "\xC4\xC4\xDA"
                    "\xC8\xDD\xCE\xAA\xBF\xD5",  // 应用获取的本地文件的内容为空
                    "\xD3\xA6\xD3\xC3\xB6\xD4\xCE\xC4\xBC\xFE\xBD\xF8\xD0\xD0\xD5\xAA\xD2\xAA\xCA"
                    "\xA7\xB0\xDC",  // 应用对文件进行摘要失败
                    "\xCF\xEC\xD3\xA6\xB5\xC4IP\xB0\xFC\xB4\xED\xCE\xF3",  // 响应的IP包错误
                    "\xCF\xEC\xD3\xA6\xB3\xAC\xCA\xB1",                    // 响应超时
                    "SOCKET\xD2\xEC\xB3\xA3",                              // SOCKET异常
};
constexpr std::string_view kUnknown = "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3";  // 未知错误

}  // namespace

std::string_view ClientErrorTextOf(int code) {
  if (code == RC_OK) return {};
  // Code 100 picks entry 0 and code 112 picks entry 12, the last of the 13. Widening the range
  // without adding a text would read past the table.
  if (code >= RC_NO_MEMORY && code <= RC_SOCKET_ERROR) return kTexts[code - RC_NO_MEMORY];
  return kUnknown;
}

void ClientErrorText(int code, char* errorBuffer) {
  // RC_OK leaves before the copy, so the buffer keeps its old content on success instead of
  // becoming an empty string.
  if (errorBuffer == nullptr || code == RC_OK) return;
  const std::string_view text = ClientErrorTextOf(code);
  // No buffer size is passed in, so the caller must provide the room: the longest table text takes
  // 28 bytes, 29 with the NUL, which the view's size leaves out and the next step adds.
  std::memcpy(errorBuffer, text.data(), text.size());
  errorBuffer[text.size()] = '\0';
}

}  // namespace tarsel
