// The region confirmed last is offered by the region picker the next time,
// also by a new process of the program, while it lies on a monitor.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>

#include "core/appsettings.h"
#include "regionrecorddialog.h"
#include "regionstrokes.h"

namespace {

class LastRegionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(AppSettings::Instance().Init()); }
  void SetUp() override { AppSettings::Instance().ClearLastRegion(); }
};

// One step of the test below, in a process of its own (skipped unless the
// test asks for it through the environment): QUILLON_REGION_STEP "choose"
// draws a region from a press outside the offered one, moves it with the
// keys and confirms it with Enter; "offer" only opens the picker. Both
// print what GetSelectedRect gives as "region<TAB>left,top,right,bottom".
// QUILLON_REGION_STORE is the folder of the settings.
TEST(RegionStoreStep, InThisProcess) {
  const QString step = qEnvironmentVariable("QUILLON_REGION_STEP");
  if (step.isEmpty()) GTEST_SKIP() << "a step of the test that runs the picker in new processes";
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, qEnvironmentVariable("QUILLON_REGION_STORE"));
  ASSERT_TRUE(AppSettings::Instance().Init());
  RegionRecordDialog dialog;
  if (step == "choose") {
    OnModal act([](QDialog* d) {
      // 65 x 49 dialog pixels from (100, 100): recorded as 64 x 48.
      Drag(d, {QPoint(100, 100), {{30, 20}, {64, 48}}});
      TypeKey(d, Qt::Key_Down);
      TypeKey(d, Qt::Key_Right, Qt::ShiftModifier);
      TypeKey(d, Qt::Key_Return);
    });
    ASSERT_EQ(dialog.exec(), QDialog::Accepted);
    ASSERT_TRUE(act.ran());
  }
  const QRect r = dialog.GetSelectedRect();
  printf("region\t%d,%d,%d,%d\n", r.left(), r.top(), r.right(), r.bottom());
  fflush(stdout);
}

// Runs one step in a new process; its "region" line, or "" when it failed.
QString RunRegionStep(const QString& step, const QString& store) {
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QUILLON_REGION_STEP", step);
  environment.insert("QUILLON_REGION_STORE", store);
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=RegionStoreStep.*"});
  if (!child.waitForFinished(30000)) {
    child.kill();
    child.waitForFinished(5000);
    ADD_FAILURE() << "step " << step.toStdString() << " did not end within 30 s";
    return QString();
  }
  const QString printed = QString::fromUtf8(child.readAllStandardOutput());
  EXPECT_EQ(child.exitCode(), 0) << printed.toStdString();
  for (const QString& line : printed.split('\n')) {
    if (line.startsWith("region\t")) return line.mid(7);
  }
  ADD_FAILURE() << "step " << step.toStdString() << " printed no region:\n" << printed.toStdString();
  return QString();
}

// The region confirmed in one run of the program is offered by the next.
TEST_F(LastRegionTest, IsOfferedAfterARestart) {
  QTemporaryDir store;
  ASSERT_TRUE(store.isValid());
  // Drawn at (100, 100), one down and ten to the right: (110, 101), 64 x 48
  // for the capture.
  EXPECT_EQ(RunRegionStep("choose", store.path()), "110,101,174,149");
  EXPECT_EQ(RunRegionStep("offer", store.path()), "110,101,174,149");
  // And once more after the offered region was taken as it is.
  EXPECT_EQ(RunRegionStep("offer", store.path()), "110,101,174,149");
}

// A stored region is offered only where it lies whole on the monitors (the
// test desktop's one 1920 x 1080 monitor); otherwise it is dropped.
TEST_F(LastRegionTest, OffTheMonitorsIsDropped) {
  const struct {
    const char* name;
    QRect stored;
    QRect selected;  // GetSelectedRect of the picker
    bool kept;
  } cases[] = {
      {"on the monitor", QRect(1000, 500, 201, 101), Corners(1000, 500, 1200, 600), true},
      {"at the monitor's corner", QRect(1855, 1031, 65, 49), Corners(1855, 1031, 1919, 1079), true},
      {"past the right edge", QRect(1900, 500, 65, 49), Corners(300, 200, 700, 600), false},
      {"on a monitor that is gone", QRect(-1280, 0, 640, 480), Corners(300, 200, 700, 600), false},
  };
  for (const auto& c : cases) {
    AppSettings::Instance().SetLastRegion(c.stored);
    RegionRecordDialog dialog;
    EXPECT_EQ(dialog.GetSelectedRect(), c.selected) << c.name;
    EXPECT_EQ(AppSettings::Instance().GetLastRegion().isNull(), !c.kept) << c.name;
  }
}

}  // namespace
