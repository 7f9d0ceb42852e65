// Test main: a private test process and an offscreen Qt GUI application,
// so that text can be rendered.

#include <QGuiApplication>

#include "support/testprocess.h"

int main(int argc, char** argv) {
  const auto home = PrepareTestProcess(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
