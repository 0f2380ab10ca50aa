// The library's own texts are the GBK bytes of their Chinese form, as the
// system's converter makes them, written with their NUL and nothing more.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

#include "TarselServer_c.h"
#include "api/client_error_text.h"

namespace tarsel {
namespace {

// Failures come back as texts in angle brackets, which match none of the expected ones, so a
// missing converter fails the comparison instead of passing unnoticed.
std::string Gbk(const std::string& utf8) {
  const iconv_t converter = iconv_open("GBK", "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) return "<no GBK converter>";
  std::string in = utf8;
  // Enough for any input: GBK takes at most two bytes for a character, and UTF-8 at least one.
  std::string out(in.size() * 2, '\0');
  char* from = in.data();
  char* to = out.data();
  std::size_t fromLeft = in.size();
  std::size_t toLeft = out.size();
  const std::size_t converted = iconv(converter, &from, &fromLeft, &to, &toLeft);
  iconv_close(converter);
  if (converted == static_cast<std::size_t>(-1) || fromLeft != 0) return "<not convertible>";
  out.resize(out.size() - toLeft);
  return out;
}

// What ClientErrorText leaves in a buffer that was all 0x5A before.
std::string Written(int code) {
  // Trailing filler is cut off and the rest kept, so the NUL counts as written, and so would any
  // stray byte after it.
  char buffer[64];
  std::memset(buffer, 0x5A, sizeof buffer);
  ClientErrorText(code, buffer);
  std::size_t end = sizeof buffer;
  while (end > 0 && buffer[end - 1] == 0x5A) --end;
  return std::string(buffer, end);
}

// The sizes are stated apart from the converter as a check on it: six Chinese characters and
// "socket" make 6 * 2 + 6 = 18. The last three codes share the text for unknown ones.
TEST(ClientTextTest, EachCodeWritesTheGbkFormOfItsText) {
  const struct {
    int code;
    const char* chinese;
    std::size_t gbkBytes;
  } cases[] = {
      {RC_NO_MEMORY, "应用分配内存失败", 16},
      {RC_SOCKET_CREATE, "应用创建socket失败", 18},
      {RC_CONNECT, "应用连接远程主机失败", 20},
      {RC_NULL_HANDLE, "应用通信实例句柄为NULL", 22},
      {RC_SEND, "应用发送请求失败", 16},
      {RC_RECEIVE, "应用接收响应失败", 16},
      {RC_BAD_ARGUMENT, "应用调用方法输入参数错误", 24},
      {RC_FILE_OPEN, "应用打开本地文件出错", 20},
      {RC_FILE_EMPTY, "应用获取的本地文件的内容为空", 28},
      {RC_FILE_DIGEST, "应用对文件进行摘要失败", 22},
      {RC_BAD_PACKET, "响应的IP包错误", 14},
      {RC_TIMEOUT, "响应超时", 8},
      {RC_SOCKET_ERROR, "SOCKET异常", 10},
      {99, "未知错误", 8},
      {113, "未知错误", 8},
      {-1, "未知错误", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string gbk = Gbk(c.chinese);
    EXPECT_EQ(gbk.size(), c.gbkBytes);
    EXPECT_EQ(Written(c.code), gbk + '\0');
  }
}

// The code of every failure below the exports, and the text a caller reads
// for it: its code's, or for a TLS one why the connect failed, each within
// the header's 29-byte bound.
TEST(ClientTextTest, EachFailureHasItsCodeAndTheGbkFormOfItsText) {
  const struct {
    Failure failure;
    int code;
    const char* chinese;
  } cases[] = {
      {Failure::kNone, RC_OK, ""},
      {Failure::kNoMemory, RC_NO_MEMORY, "应用分配内存失败"},
      {Failure::kSend, RC_SEND, "应用发送请求失败"},
      {Failure::kFrameTooLarge, RC_SEND, "应用发送请求失败"},
      {Failure::kSourceFailed, RC_SEND, "应用发送请求失败"},
      {Failure::kReceive, RC_RECEIVE, "应用接收响应失败"},
      {Failure::kClosed, RC_RECEIVE, "应用接收响应失败"},
      {Failure::kBadPacket, RC_BAD_PACKET, "响应的IP包错误"},
      {Failure::kDeclaredTooSmall, RC_BAD_PACKET, "响应的IP包错误"},
      {Failure::kDeclaredTooLarge, RC_BAD_PACKET, "响应的IP包错误"},
      {Failure::kPastTheEnd, RC_BAD_PACKET, "响应的IP包错误"},
      {Failure::kTimeout, RC_TIMEOUT, "响应超时"},
      {Failure::kSocketError, RC_SOCKET_ERROR, "SOCKET异常"},
      {Failure::kTlsTrustFile, RC_CONNECT, "CA证书文件无法读取"},
      {Failure::kTlsUnavailable, RC_CONNECT, "系统TLS不可用"},
      {Failure::kTlsHandshake, RC_CONNECT, "TLS握手失败"},
      {Failure::kTlsTimeout, RC_CONNECT, "TLS握手超时"},
      {Failure::kTlsUntrusted, RC_CONNECT, "服务器证书不受信任"},
      {Failure::kTlsValidity, RC_CONNECT, "服务器证书已过期或尚未生效"},
      {Failure::kTlsNameMismatch, RC_CONNECT, "服务器证书与主机不符"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chinese);
    EXPECT_EQ(ResultCodeOf(c.failure), c.code);
    const std::string_view text = FailureTextOf(c.failure);
    EXPECT_EQ(std::string(text), Gbk(c.chinese));
    EXPECT_LE(text.size(), 29u);
  }
}

TEST(ClientTextTest, CodeZeroAndANullBufferReceiveNothing) {
  // Not even a NUL is written for RC_OK, since Written would have kept it. The null call passes by
  // returning.
  EXPECT_EQ(Written(RC_OK), "");
  ClientErrorText(RC_SEND, nullptr);
}

}  // namespace
}  // namespace tarsel
