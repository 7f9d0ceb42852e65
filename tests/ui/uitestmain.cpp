// Main of the widget tests: a QApplication on the display given by the
// environment, glog to stderr, a private settings store and data folder, and
// the program's resources.

#include <glog/logging.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "quillonresources.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  FLAGS_logtostderr = true;
  FLAGS_minloglevel = 0;
  google::InitGoogleLogging(argv[0]);

  QTemporaryDir home;
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
  qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());

  QApplication app(argc, argv);
  InitQuillonResources();
  return RUN_ALL_TESTS();
}
