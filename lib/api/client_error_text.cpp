#include "api/client_error_text.h"

#include <cstring>

#include "TarselServer_c.h"

namespace tarsel {
namespace {

// GBK bytes of the texts, codes 100 to 112 in order.
// clang-format off
constexpr std::string_view kTexts[] = {
    // 应用分配内存失败
    "\xD3\xA6\xD3\xC3\xB7\xD6\xC5\xE4\xC4\xDA\xB4\xE6\xCA\xA7\xB0\xDC",
    // 应用创建socket失败
    "\xD3\xA6\xD3\xC3\xB4\xB4\xBD\xA8socket\xCA\xA7\xB0\xDC",
    // 应用连接远程主机失败
    "\xD3\xA6\xD3\xC3\xC1\xAC\xBD\xD3\xD4\xB6\xB3\xCC\xD6\xF7\xBB\xFA\xCA\xA7\xB0\xDC",
    // 应用通信实例句柄为NULL
    "\xD3\xA6\xD3\xC3\xCD\xA8\xD0\xC5\xCA\xB5\xC0\xFD\xBE\xE4\xB1\xFA\xCE\xAANULL",
    // 应用发送请求失败
    "\xD3\xA6\xD3\xC3\xB7\xA2\xCB\xCD\xC7\xEB\xC7\xF3\xCA\xA7\xB0\xDC",
    // 应用接收响应失败
    "\xD3\xA6\xD3\xC3\xBD\xD3\xCA\xD5\xCF\xEC\xD3\xA6\xCA\xA7\xB0\xDC",
    // 应用调用方法输入参数错误
    "\xD3\xA6\xD3\xC3\xB5\xF7\xD3\xC3\xB7\xBD\xB7\xA8\xCA\xE4\xC8\xEB\xB2\xCE\xCA\xFD\xB4\xED\xCE\xF3",
    // 应用打开本地文件出错
    "\xD3\xA6\xD3\xC3\xB4\xF2\xBF\xAA\xB1\xBE\xB5\xD8\xCE\xC4\xBC\xFE\xB3\xF6\xB4\xED",
    // 应用获取的本地文件的内容为空
    "\xD3\xA6\xD3\xC3\xBB\xF1\xC8\xA1\xB5\xC4\xB1\xBE\xB5\xD8\xCE\xC4\xBC\xFE\xB5\xC4\xC4\xDA\xC8\xDD\xCE\xAA\xBF\xD5",
    // 应用对文件进行摘要失败
    "\xD3\xA6\xD3\xC3\xB6\xD4\xCE\xC4\xBC\xFE\xBD\xF8\xD0\xD0\xD5\xAA\xD2\xAA\xCA\xA7\xB0\xDC",
    // 响应的IP包错误
    "\xCF\xEC\xD3\xA6\xB5\xC4IP\xB0\xFC\xB4\xED\xCE\xF3",
    // 响应超时
    "\xCF\xEC\xD3\xA6\xB3\xAC\xCA\xB1",
    // SOCKET异常
    "SOCKET\xD2\xEC\xB3\xA3",
};
// clang-format on
// 未知错误
constexpr std::string_view kUnknown = "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3";

// Every failure in its enum's order: its code and, where the code's own text
// would not say why, a GBK text of its own.
struct FailureResult {
  Failure failure;
  int code;
  std::string_view text;
};
// clang-format off
constexpr FailureResult kFailureResults[] = {
    {Failure::kNone, RC_OK, {}},
    {Failure::kNoMemory, RC_NO_MEMORY, {}},
    {Failure::kSend, RC_SEND, {}},
    {Failure::kFrameTooLarge, RC_SEND, {}},
    {Failure::kSourceFailed, RC_SEND, {}},
    {Failure::kReceive, RC_RECEIVE, {}},
    {Failure::kClosed, RC_RECEIVE, {}},
    {Failure::kBadPacket, RC_BAD_PACKET, {}},
    {Failure::kDeclaredTooSmall, RC_BAD_PACKET, {}},
    {Failure::kDeclaredTooLarge, RC_BAD_PACKET, {}},
    {Failure::kPastTheEnd, RC_BAD_PACKET, {}},
    {Failure::kTimeout, RC_TIMEOUT, {}},
    {Failure::kSocketError, RC_SOCKET_ERROR, {}},
    // CA证书文件无法读取
    {Failure::kTlsTrustFile, RC_CONNECT, "CA\xD6\xA4\xCA\xE9\xCE\xC4\xBC\xFE\xCE\xDE\xB7\xA8\xB6\xC1\xC8\xA1"},
    // 系统TLS不可用
    {Failure::kTlsUnavailable, RC_CONNECT, "\xCF\xB5\xCD\xB3TLS\xB2\xBB\xBF\xC9\xD3\xC3"},
    // TLS握手失败
    {Failure::kTlsHandshake, RC_CONNECT, "TLS\xCE\xD5\xCA\xD6\xCA\xA7\xB0\xDC"},
    // TLS握手超时
    {Failure::kTlsTimeout, RC_CONNECT, "TLS\xCE\xD5\xCA\xD6\xB3\xAC\xCA\xB1"},
    // 服务器证书不受信任
    {Failure::kTlsUntrusted, RC_CONNECT, "\xB7\xFE\xCE\xF1\xC6\xF7\xD6\xA4\xCA\xE9\xB2\xBB\xCA\xDC\xD0\xC5\xC8\xCE"},
    // 服务器证书已过期或尚未生效
    {Failure::kTlsValidity, RC_CONNECT, "\xB7\xFE\xCE\xF1\xC6\xF7\xD6\xA4\xCA\xE9\xD2\xD1\xB9\xFD\xC6\xDA\xBB\xF2\xC9\xD0\xCE\xB4\xC9\xFA\xD0\xA7"},
    // 服务器证书与主机不符
    {Failure::kTlsNameMismatch, RC_CONNECT, "\xB7\xFE\xCE\xF1\xC6\xF7\xD6\xA4\xCA\xE9\xD3\xEB\xD6\xF7\xBB\xFA\xB2\xBB\xB7\xFB"},
};
// clang-format on

constexpr bool InFailureOrder() {
  int index = 0;
  for (const FailureResult& row : kFailureResults) {
    if (static_cast<int>(row.failure) != index++) return false;
  }
  return index == static_cast<int>(Failure::kTlsNameMismatch) + 1;
}
static_assert(InFailureOrder(), "every failure has its row, in order");

}  // namespace

std::string_view ClientErrorTextOf(int code) {
  if (code == RC_OK) return {};
  // Code 100 picks entry 0 and code 112 picks entry 12, the last of the 13. Widening the range
  // without adding a text would read past the table.
  if (code >= RC_NO_MEMORY && code <= RC_SOCKET_ERROR) return kTexts[code - RC_NO_MEMORY];
  return kUnknown;
}

int ResultCodeOf(Failure failure) {
  return kFailureResults[static_cast<int>(failure)].code;
}

std::string_view FailureTextOf(Failure failure) {
  const FailureResult& row = kFailureResults[static_cast<int>(failure)];
  return row.text.empty() ? ClientErrorTextOf(row.code) : row.text;
}

void WriteClientText(std::string_view text, char* errorBuffer) {
  if (errorBuffer == nullptr) return;
  std::memcpy(errorBuffer, text.data(), text.size());
  errorBuffer[text.size()] = '\0';
}

void ClientErrorText(int code, char* errorBuffer) {
  if (code != RC_OK) WriteClientText(ClientErrorTextOf(code), errorBuffer);
}

}  // namespace tarsel
