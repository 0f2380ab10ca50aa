/*
 * Opens a handle through the DLL's exports and, after the test, closes it and deletes the files
 * registered through File.
 */
#include "opened_handle.h"

#include "loaded_library.h"
#include "wine_test_support.h"

namespace tarsel::wine {

void OpenedHandleTest::Open(const std::string& address, const std::string& token) {
  const auto open = TARSEL_DLL_FUNCTION(SOF_OpenPKIServer);
  ASSERT_NE(open, nullptr);
  CallerBuffer error;
  ASSERT_EQ(open(address.c_str(), token.c_str(), &handle_, error.bytes), RC_OK) << error.bytes;
}

void OpenedHandleTest::TearDown() {
  const auto close = TARSEL_DLL_FUNCTION(SOF_ClosePKIServer);
  // TearDown also runs after a failed SetUp, so the export or handle_ may be null here.
  if (close != nullptr) close(&handle_);
  for (const std::string& path : files_) DeleteFileA(path.c_str());
}

std::string OpenedHandleTest::File(const std::string& name) {
  files_.push_back(TemporaryPath(name));
  return files_.back();
}

}  // namespace tarsel::wine
