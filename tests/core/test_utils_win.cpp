// Folder helpers on Windows: paths are UTF-8 inside the program, so a folder
// with Chinese characters in its name works whatever the system's code page.

#include <gtest/gtest.h>
#include <windows.h>

#include <QDir>
#include <QTemporaryDir>
#include <fstream>

#include "core/utils.h"
#include "support/logcapture.h"

namespace {

std::string Native(const QString& path) { return QDir::toNativeSeparators(path).toStdString(); }

TEST(UtilsWinTest, FoldersWithChineseNamesAreMadeAndFound) {
  QTemporaryDir dir;
  const std::string base = Native(dir.path());
  const std::string nested = base + "\\录屏\\视频\\";
  {
    LogCapture log;
    EXPECT_TRUE(EnsureDirectory(nested));
    EXPECT_FALSE(log.Contains("dir has existed"));
  }
  EXPECT_TRUE(QDir(dir.filePath(QString::fromUtf8("录屏/视频"))).exists());
  EXPECT_TRUE(DirectoryExists(nested));
  EXPECT_TRUE(DirectoryExists(base + "\\录屏"));
  EXPECT_TRUE(DirectoryExists(base + "/录屏/视频"));  // either separator
  LogCapture log;
  EXPECT_TRUE(EnsureDirectory(nested));
  EXPECT_TRUE(log.Contains("dir has existed"));
}

TEST(UtilsWinTest, EnsureDirectorySaysWhyItCannot) {
  QTemporaryDir dir;
  const std::string base = Native(dir.path());
  std::ofstream(dir.filePath("file").toStdString()) << "x";
  struct Case {
    std::string path;
    const char* message;
  };
  const Case cases[] = {
      {base + "\\file", "文件夹已经存在"},     // a file stands there
      {base + "\\file\\below", "路径不存在"},  // below a file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    LogCapture log;
    EXPECT_FALSE(EnsureDirectory(c.path));
    EXPECT_TRUE(log.Contains(c.message));
  }
}

TEST(UtilsWinTest, ConversionsBetweenUtf8AndUtf16) {
  EXPECT_EQ(WideToUtf8(L"录屏 Quillon"), "录屏 Quillon");
  EXPECT_EQ(WideToUtf8(L""), "");
  // The ANSI forms follow the system's code page; ASCII is the same in all.
  EXPECT_EQ(AnsiToWide("Speaker (2)"), L"Speaker (2)");
  EXPECT_EQ(AnsiToUtf8("Speaker"), "Speaker");
  EXPECT_EQ(WideToAnsi(L"Speaker"), "Speaker");
}

TEST(UtilsWinTest, AvailableBytesOfTheFolder) {
  QTemporaryDir dir;
  EXPECT_GT(AvailableBytes(Native(dir.path())), 0);
  EXPECT_EQ(AvailableBytes(Native(dir.path()) + "\\missing"), -1);
  EXPECT_EQ(AvailableBytes(""), -1);
}

}  // namespace
