// An answer file whose rename fails at Commit: the call says why, the
// temporary file is gone, what holds the final name is untouched, and the
// file cannot be opened again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/answer_file.h"
#include "support/temp_dir.h"

namespace tarsel {
namespace {

TEST(AnswerFileTest, AFailedCommitKeepsItsErrorAndLeavesNothingBehind) {
  const testing::TempDir folder("tarsel-answer");
  const std::string finalPath = folder.Path("answer");

  platform::AnswerFile file(finalPath);
  ASSERT_TRUE(file.Open());
  ASSERT_TRUE(file.Write("bytes", 5));
  const std::string temporary = file.path();
  // A folder taking the name meanwhile is one no file can be renamed over.
  ASSERT_EQ(::mkdir(finalPath.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((finalPath + "/kept").c_str(), 0700), 0);

  errno = 0;
  EXPECT_FALSE(file.Commit());
  EXPECT_TRUE(errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) << errno;
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(file.path().empty());
  EXPECT_FALSE(testing::Exists(temporary));
  EXPECT_TRUE(testing::Exists(finalPath + "/kept"));

  errno = 0;
  EXPECT_FALSE(file.Open());
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(file.Commit());
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace tarsel
