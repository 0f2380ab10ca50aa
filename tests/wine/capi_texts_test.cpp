// tarsel.dll under wine: the library's GBK texts reach a caller as UTF-8
// through the Windows converter, with their exact lengths.
#include <gtest/gtest.h>

#include <string>

#include "TarselServer_c.h"
#include "tarsel/tarsel.h"

namespace {

// Copies by the reported length rather than up to a NUL, so a wrong length shows in the
// comparison.
std::string TextOf(const tarsel_error* error) {
  // If the call left this unset, -1 would become the largest size_t and the string constructor
  // would throw.
  int64_t length = -1;
  const char* text = tarsel_error_text(error, &length);
  return std::string(text, static_cast<std::size_t>(length));
}

TEST(CapiTexts, TheLibrarysTextsArriveAsUtf8) {
  unsigned char* answer = nullptr;
  int64_t answerLength = 0;
  struct Case {
    tarsel_error* error;
    int code;
    const char* utf8;
  };
  // Both calls run while the array is built, so each error is already held when the loop starts.
  const Case cases[] = {
      {tarsel_sign_data(nullptr, "a", 1, &answer, &answerLength), RC_NULL_HANDLE,
       "\xE5\xBA\x94\xE7\x94\xA8\xE9\x80\x9A\xE4\xBF\xA1\xE5\xAE\x9E\xE4\xBE\x8B\xE5\x8F\xA5\xE6"
       "\x9F\x84\xE4\xB8\xBANULL"},  // 应用通信实例句柄为NULL
      {tarsel_open("127.0.0.1:1", -1, "t", 1, 5, nullptr), RC_BAD_ARGUMENT,
       "\xE5\xBA\x94\xE7\x94\xA8\xE8\xB0\x83\xE7\x94\xA8\xE6\x96\xB9\xE6\xB3\x95\xE8\xBE\x93\xE5"
       "\x85\xA5\xE5\x8F\x82\xE6\x95\xB0\xE9\x94\x99\xE8\xAF\xAF"},  // 应用调用方法输入参数错误
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.error, nullptr);
    EXPECT_EQ(tarsel_error_code(c.error), c.code);
    EXPECT_EQ(tarsel_error_from_server(c.error), 0);
    EXPECT_EQ(TextOf(c.error), c.utf8);
    tarsel_error_free(c.error);
  }
  // The refused sign must leave the caller's null pointer as it was.
  EXPECT_EQ(answer, nullptr);
}

}  // namespace
