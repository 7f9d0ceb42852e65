// Main of the widget tests: a private test process, a QApplication on the
// display given by the environment, and the program's resources.

#include <QApplication>

#include "quillonresources.h"
#include "support/testprocess.h"

int main(int argc, char** argv) {
  const auto home = PrepareTestProcess(&argc, argv);
  QApplication app(argc, argv);
  InitQuillonResources();
  return RUN_ALL_TESTS();
}
