// A test that holds one handle opened through the DLL and the temporary
// files it made, closed and deleted after the test.
#ifndef TARSEL_TESTS_WINE_OPENED_HANDLE_H
#define TARSEL_TESTS_WINE_OPENED_HANDLE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TarselServer_c.h"

namespace tarsel::wine {

class OpenedHandleTest : public ::testing::Test {
 protected:
  // Fails the test when the open does.
  void Open(const std::string& address, const std::string& token);
  void TearDown() override;
  // A temporary path, deleted after the test.
  std::string File(const std::string& name);

  PKIServerHandle handle_ = nullptr;

 private:
  std::vector<std::string> files_;
};

}  // namespace tarsel::wine

#endif
