#pragma once

// What every test program does before its tests: gtest and glog (to
// stderr) set up, and a private settings store and data folder, so that no
// test touches the user's own.

#include <glog/logging.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

inline std::unique_ptr<QTemporaryDir> PrepareTestProcess(int* argc, char** argv) {
  testing::InitGoogleTest(argc, argv);
  FLAGS_logtostderr = true;
  FLAGS_minloglevel = 0;
  google::InitGoogleLogging(argv[0]);
  auto home = std::make_unique<QTemporaryDir>();
  qputenv("XDG_CONFIG_HOME", (home->path() + "/config").toUtf8());
  qputenv("XDG_DATA_HOME", (home->path() + "/data").toUtf8());
  return home;
}
