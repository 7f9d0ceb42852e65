#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <fstream>

#include "core/utils.h"
#include "support/logcapture.h"

namespace {

TEST(UtilsTest, DirectoryExistsWithOrWithoutTrailingSlash) {
  QTemporaryDir dir;
  const std::string path = dir.path().toStdString();
  std::ofstream(path + "/file.txt") << "x";
  EXPECT_TRUE(DirectoryExists(path));
  EXPECT_TRUE(DirectoryExists(path + "/"));
  EXPECT_FALSE(DirectoryExists(path + "/file.txt"));
  EXPECT_FALSE(DirectoryExists(path + "/missing"));
  EXPECT_FALSE(DirectoryExists(""));
}

TEST(UtilsTest, EnsureDirectoryCreatesEveryLevelAndReportsWhyNot) {
  QTemporaryDir dir;
  const std::string path = dir.path().toStdString();
  {
    LogCapture log;
    EXPECT_TRUE(EnsureDirectory(path + "/a/b/c/"));
    EXPECT_TRUE(DirectoryExists(path + "/a/b/c"));
    EXPECT_FALSE(log.Contains("dir has existed"));
  }
  {
    LogCapture log;
    EXPECT_TRUE(EnsureDirectory(path + "/a/b/c"));
    EXPECT_TRUE(log.Contains("dir has existed"));
  }
  {
    std::ofstream(path + "/file") << "x";
    LogCapture log;
    EXPECT_FALSE(EnsureDirectory(path + "/file"));
    EXPECT_TRUE(log.Contains("文件夹已经存在"));
    EXPECT_FALSE(EnsureDirectory(path + "/file/below"));
    EXPECT_TRUE(log.Contains("error is "));
  }
}

TEST(UtilsTest, ConversionsKeepUtf8Text) {
  const std::string text = "录屏 Quillon";
  EXPECT_EQ(AnsiToUtf8(text), text);
  EXPECT_EQ(WideToUtf8(AnsiToWide(text)), text);
  EXPECT_EQ(WideToAnsi(L"录屏"), "录屏");
  EXPECT_EQ(AnsiToWide("ab").size(), 2u);
}

// The figure a user may write, read from the filesystem: exact on a
// small tmpfs (root only), unknown for a folder that is not there.
TEST(UtilsTest, AvailableBytesOfTheFolder) {
  QTemporaryDir dir;
  const std::string path = dir.path().toStdString();
  EXPECT_EQ(AvailableBytes(path + "/missing"), -1);
  EXPECT_EQ(AvailableBytes(""), -1);
  EXPECT_GT(AvailableBytes(path), 0);
  if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=8m", "tmpfs", dir.path()}) != 0) {
    GTEST_SKIP() << "cannot mount a small filesystem here";
  }
  EXPECT_EQ(AvailableBytes(path), 8 * 1024 * 1024);
  EXPECT_EQ(QProcess::execute("fallocate", {"-l", "3145728", dir.filePath("filler")}), 0);
  EXPECT_EQ(AvailableBytes(path + "/"), 5 * 1024 * 1024);
  QProcess::execute("umount", {"-l", dir.path()});
  // A tmpfs without a size limit tells no blocks at all: unknown, not full.
  ASSERT_EQ(QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=0", "tmpfs", dir.path()}), 0);
  EXPECT_EQ(AvailableBytes(path), -1);
  QProcess::execute("umount", {"-l", dir.path()});
}

}  // namespace
