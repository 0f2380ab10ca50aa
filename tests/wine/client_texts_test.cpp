#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "loaded_library.h"
#include "wine_test_support.h"

namespace tarsel::wine {
namespace {

// The library's own texts, compared with the system's code page 936
// conversion of their Chinese form; the byte counts tell GBK from UTF-8.
TEST(ClientTexts, AreTheGbkBytesOfTheirChineseForm) {
  const auto open = TARSEL_DLL_FUNCTION(SOF_OpenPKIServer);
  const auto close = TARSEL_DLL_FUNCTION(SOF_ClosePKIServer);
  const auto signData = TARSEL_DLL_FUNCTION(SOF_SignData);
  const auto signFile = TARSEL_DLL_FUNCTION(SOF_SignFile);
  const auto encryptFile = TARSEL_DLL_FUNCTION(SOF_EncryptFile);
  ASSERT_TRUE(open && close && signData && signFile && encryptFile);

  const std::string address = PeerAddress();
  const std::string input = TemporaryPath("texts-input");
  ASSERT_TRUE(WriteWholeFile(input, "abc"));
  PKIServerHandle handle = nullptr;
  CallerBuffer output;

  const auto signOnNewConnection = [&](char* error) {
    CallerBuffer ignored;
    if (open(address.c_str(), "app", &handle, ignored.bytes) != 0) return -1;
    const int result = signData(handle, "x", output.bytes, error);
    close(&handle);
    return result;
  };

  struct Case {
    int code;
    const wchar_t* text;
    std::size_t gbkBytes;
    std::function<int(char*)> produce;
  };
  // In this order the peer sees: connection 0 the open, the file encryption
  // (answered 0) and a sign answered with 3 bytes; connection 1 the open and
  // a sign that it answers by closing; connection 2 the open and a sign that
  // it leaves unanswered.
  const Case cases[] = {
      {RC_CONNECT, L"应用连接远程主机失败", 20,
       [&](char* error) { return open("127.0.0.1:0", "app", &handle, error); }},
      {RC_NULL_HANDLE, L"应用通信实例句柄为NULL", 22,
       [&](char* error) { return signData(nullptr, "x", output.bytes, error); }},
      {RC_BAD_ARGUMENT, L"应用调用方法输入参数错误", 24,
       [&](char* error) { return open("127.0.0.1", "app", &handle, error); }},
      {RC_SEND, L"应用发送请求失败", 16,
       [&](char* error) {
         CallerBuffer ignored;
         if (open(address.c_str(), "app", &handle, ignored.bytes) != 0) return -1;
         return signFile(handle, TemporaryPath("no-such-file").c_str(), output.bytes, error);
       }},
      {RC_FILE_OPEN, L"应用打开本地文件出错", 20,
       [&](char* error) {
         const std::string target = TemporaryPath("no-such-folder\\out");
         return encryptFile(handle, "key", input.c_str(), target.c_str(), error);
       }},
      {RC_BAD_PACKET, L"响应的IP包错误", 14,
       [&](char* error) {
         const int result = signData(handle, "x", output.bytes, error);
         close(&handle);
         return result;
       }},
      {RC_RECEIVE, L"应用接收响应失败", 16, signOnNewConnection},
      // The whole wait of 15 seconds: the Windows select and receive time-out.
      {RC_TIMEOUT, L"响应超时", 8, signOnNewConnection},
  };
  for (const Case& c : cases) {
    CallerBuffer error;
    EXPECT_EQ(c.produce(error.bytes), c.code);
    const std::string expected = Gbk(c.text);
    EXPECT_EQ(expected.size(), c.gbkBytes) << c.code;
    EXPECT_EQ(error.Prefix(expected.size() + 1), expected + '\0') << c.code;
    EXPECT_TRUE(error.UntouchedFrom(expected.size() + 1)) << c.code;
  }
  EXPECT_TRUE(output.UntouchedFrom(0));
  DeleteFileA(input.c_str());
}

}  // namespace
}  // namespace tarsel::wine
