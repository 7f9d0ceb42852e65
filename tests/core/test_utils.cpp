#include <gtest/gtest.h>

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

}  // namespace
