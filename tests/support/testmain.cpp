// Test main: a private test process and a Qt GUI application that shows
// nothing, so that text can be rendered: the offscreen platform on Linux;
// on Windows the system's own, since the offscreen one finds no fonts there.

#include <QGuiApplication>

#include "support/testprocess.h"

int main(int argc, char** argv) {
  const auto home = PrepareTestProcess(&argc, argv);
#ifndef _WIN32
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
