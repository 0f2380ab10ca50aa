#include <gtest/gtest.h>

#include <string>

#include "loaded_library.h"
#include "opened_handle.h"
#include "wine_test_support.h"

namespace tarsel::wine {
namespace {

// One connection to the peer, opened with the text "app"; the peer's script
// for each test serves the requests in the order the test makes them, and
// the frames that reach the peer are compared byte for byte outside.
class Shapes : public OpenedHandleTest {
 protected:
  void SetUp() override { Open(PeerAddress(), "app"); }
};

// Answers: 0 "sig\0tail"; 7 "no such".
TEST_F(Shapes, TextOperationDeliversTheTextUpToItsFirstNul) {
  const auto signData = TARSEL_DLL_FUNCTION(SOF_SignData);
  const auto getCertInfo = TARSEL_DLL_FUNCTION(SOF_GetCertInfo);
  ASSERT_TRUE(signData && getCertInfo);

  CallerBuffer output, error;
  EXPECT_EQ(signData(handle_, "hello", output.bytes, error.bytes), RC_OK);
  EXPECT_EQ(output.Prefix(4), std::string("sig\0", 4));
  EXPECT_TRUE(output.UntouchedFrom(4));
  EXPECT_TRUE(error.UntouchedFrom(0));

  CallerBuffer failedOutput, failure;
  EXPECT_EQ(getCertInfo(handle_, "cert", 7, failedOutput.bytes, failure.bytes), 7);
  EXPECT_EQ(failure.Prefix(8), std::string("no such\0", 8));
  EXPECT_TRUE(failedOutput.UntouchedFrom(0));
}

// Answers: 0 "ignored"; 9 "rejected".
TEST_F(Shapes, VerifyOperationWritesOnlyAFailure) {
  const auto verify = TARSEL_DLL_FUNCTION(SOF_VerifySignedData);
  ASSERT_NE(verify, nullptr);

  CallerBuffer error;
  EXPECT_EQ(verify(handle_, "cert", "data", "sig", error.bytes), RC_OK);
  EXPECT_TRUE(error.UntouchedFrom(0));

  CallerBuffer failure;
  EXPECT_EQ(verify(handle_, "c", "", "s", failure.bytes), 9);
  EXPECT_EQ(failure.Prefix(9), std::string("rejected\0", 9));
}

// Answers: 0 bytes 01 00 02; 0 bytes "S1G"; 5 bytes "oops".
TEST_F(Shapes, BytesOperationDeliversExactlyTheAnswersBytes) {
  const auto encryptData = TARSEL_DLL_FUNCTION(SOF_EncryptData);
  const auto signFile = TARSEL_DLL_FUNCTION(SOF_SignFile);
  const auto decryptData = TARSEL_DLL_FUNCTION(SOF_DecryptData);
  ASSERT_TRUE(encryptData && signFile && decryptData);

  CallerBuffer output, error;
  EXPECT_EQ(encryptData(handle_, "key", "plain", output.bytes, error.bytes), RC_OK);
  EXPECT_EQ(output.Prefix(3), std::string("\x01\x00\x02", 3));
  EXPECT_TRUE(output.UntouchedFrom(3));

  // Line ends and a NUL travel as they are: the file is read in binary mode.
  const std::string input = File("sign-input");
  ASSERT_TRUE(WriteWholeFile(input, std::string("a\0b\r\n", 5)));
  CallerBuffer signature;
  EXPECT_EQ(signFile(handle_, input.c_str(), signature.bytes, error.bytes), RC_OK);
  EXPECT_EQ(signature.Prefix(3), "S1G");
  EXPECT_TRUE(signature.UntouchedFrom(3));
  EXPECT_TRUE(error.UntouchedFrom(0));

  CallerBuffer failedOutput, failure;
  EXPECT_EQ(decryptData(handle_, "key", "secret", failedOutput.bytes, failure.bytes), 5);
  EXPECT_EQ(failure.Prefix(4), "oops");
  EXPECT_TRUE(failure.UntouchedFrom(4));
  EXPECT_TRUE(failedOutput.UntouchedFrom(0));
}

// Answers: 0 bytes 0D 0A 00 FF; 5 bytes "bad"; 0 the same bytes again; a
// frame cut off in its answer. The missing input file is never sent.
TEST_F(Shapes, FileOperationWritesTheAnswerToTheOutputFile) {
  const auto encryptFile = TARSEL_DLL_FUNCTION(SOF_EncryptFile);
  const auto decryptFile = TARSEL_DLL_FUNCTION(SOF_DecryptFile);
  ASSERT_TRUE(encryptFile && decryptFile);

  const std::string input = File("file-input");
  ASSERT_TRUE(WriteWholeFile(input, std::string("x\r\ny\0", 5)));
  const std::string output = File("file-output");
  ASSERT_TRUE(WriteWholeFile(output, "longer than the answer"));

  CallerBuffer error;
  EXPECT_EQ(encryptFile(handle_, "key", input.c_str(), output.c_str(), error.bytes), RC_OK);
  std::string written;
  ASSERT_TRUE(ReadWholeFile(output, &written));
  EXPECT_EQ(written, std::string("\r\n\0\xff", 4));
  EXPECT_TRUE(error.UntouchedFrom(0));

  const std::string missing = File("no-such-input");
  const std::string untouched = File("not-written");
  CallerBuffer sendFailure;
  EXPECT_EQ(decryptFile(handle_, "key", missing.c_str(), untouched.c_str(), sendFailure.bytes),
            RC_SEND);
  EXPECT_FALSE(FileExists(untouched));

  CallerBuffer failure;
  EXPECT_EQ(decryptFile(handle_, "key", input.c_str(), untouched.c_str(), failure.bytes), 5);
  EXPECT_EQ(failure.Prefix(3), "bad");
  EXPECT_TRUE(failure.UntouchedFrom(3));
  EXPECT_FALSE(FileExists(untouched));

  // A device takes the answer under its own name.
  CallerBuffer toDevice;
  EXPECT_EQ(decryptFile(handle_, "key", input.c_str(), "NUL", toDevice.bytes), RC_OK);
  EXPECT_TRUE(toDevice.UntouchedFrom(0));

  // An answer cut off half-way leaves the output as it was and none of the
  // temporary files it was being written to.
  CallerBuffer cut;
  EXPECT_EQ(decryptFile(handle_, "key", input.c_str(), output.c_str(), cut.bytes), RC_RECEIVE);
  ASSERT_TRUE(ReadWholeFile(output, &written));
  EXPECT_EQ(written, std::string("\r\n\0\xff", 4));
  const std::size_t slash = output.find_last_of("\\/") + 1;
  const std::string temporaries = output.substr(0, slash) + "." + output.substr(slash) + ".*";
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(temporaries.c_str(), &found);
  EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "left behind: " << found.cFileName;
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
}

// A sparse file of `size` bytes: what a 32-bit process cannot hold whole.
bool SparseFile(const std::string& path, long long size) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER end;
  end.QuadPart = size;
  const bool made = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  CloseHandle(file);
  return made;
}

// Answers: 0 "S1G"; 0 "next". The largest file a frame can carry goes out
// whole from a process that could never allocate it; one of 3 GiB, past any
// frame, is refused before a byte is sent, and the connection stays usable.
TEST_F(Shapes, LargestFileAFrameCarriesIsStreamedAndALargerOneRefused) {
  const auto signFile = TARSEL_DLL_FUNCTION(SOF_SignFile);
  const auto signData = TARSEL_DLL_FUNCTION(SOF_SignData);
  ASSERT_TRUE(signFile && signData);
  const long long largest = 0x7FFFFFFFLL - 24;
  const std::string input = File("largest-input");
  ASSERT_TRUE(SparseFile(input, largest));

  CallerBuffer signature, error;
  EXPECT_EQ(signFile(handle_, input.c_str(), signature.bytes, error.bytes), RC_OK);
  EXPECT_EQ(signature.Prefix(3), "S1G");
  EXPECT_TRUE(error.UntouchedFrom(0));

  const std::string huge = File("huge-input");
  ASSERT_TRUE(SparseFile(huge, 3LL << 30));
  CallerBuffer refused, failure;
  EXPECT_EQ(signFile(handle_, huge.c_str(), refused.bytes, failure.bytes), RC_SEND);
  EXPECT_TRUE(refused.UntouchedFrom(0));

  CallerBuffer next, nextError;
  EXPECT_EQ(signData(handle_, "x", next.bytes, nextError.bytes), RC_OK);
  EXPECT_EQ(next.Prefix(5), std::string("next\0", 5));
}

}  // namespace
}  // namespace tarsel::wine
