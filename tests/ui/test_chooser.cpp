#include <gtest/gtest.h>

#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cstdlib>
#include <functional>
#include <string>

#include "capture/monitors.h"
#include "customtitlebar.h"
#include "monitorlistviewitemdelegate.h"
#include "monitorpreviewdialog.h"
#include "referencepicture.h"
#include "uitesthelpers.h"

namespace {

// Two monitors of different sizes side by side on the 1920 x 1080 test
// screen. Each shows its upper colour above y = 540 and its lower colour
// below, so that a preview shows whose picture it is and which way up.
struct FakeMonitor {
  const char* name;
  QRect rect;
  QColor upper;
  QColor lower;
};
const FakeMonitor kMonitors[] = {
    {"chooser-left", QRect(0, 0, 1280, 1080), QColor(255, 0, 0), QColor(255, 255, 0)},
    {"chooser-right", QRect(1280, 0, 640, 1080), QColor(0, 0, 255), QColor(0, 255, 0)},
};
const int kSplitY = 540;

const QColor kHighlight(239, 239, 239);
const QColor kListBackground(0xF6, 0xF6, 0xF6);

int RunQuiet(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

void RemoveFakeMonitors() {
  for (const FakeMonitor& monitor : kMonitors) {
    RunQuiet(std::string("xrandr --delmonitor ") + monitor.name);
  }
}

int AddFakeMonitor(const FakeMonitor& monitor, const char* output) {
  const QRect& r = monitor.rect;
  // Physical size in millimetres at 96 dpi; xrandr wants one.
  const std::string geometry = std::to_string(r.width()) + "/" +
                               std::to_string(r.width() * 254 / 960) + "x" +
                               std::to_string(r.height()) + "/" +
                               std::to_string(r.height() * 254 / 960) + "+" +
                               std::to_string(r.x()) + "+" + std::to_string(r.y());
  return RunQuiet(std::string("xrandr --setmonitor ") + monitor.name + " " + geometry + " " +
                  output);
}

// A window over the whole screen painted with each monitor's colours.
class Backdrop : public QWidget {
 public:
  Backdrop()
      : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::X11BypassWindowManagerHint) {
    setGeometry(0, 0, 1920, 1080);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    for (const FakeMonitor& monitor : kMonitors) {
      const QRect& r = monitor.rect;
      painter.fillRect(QRect(r.x(), r.y(), r.width(), kSplitY - r.y()), monitor.upper);
      painter.fillRect(QRect(r.x(), kSplitY, r.width(), r.bottom() + 1 - kSplitY), monitor.lower);
    }
  }
};

QColor ScreenPixel(int x, int y) {
  return QGuiApplication::primaryScreen()->grabWindow(0, x, y, 1, 1).toImage().pixelColor(0, 0);
}


QListWidget* List(QDialog* dialog) { return dialog->findChild<QListWidget*>("listWidget"); }

// The tile's rectangle in the list's viewport.
QRect TileRect(QListWidget* list, int row) { return list->visualItemRect(list->item(row)); }

void ClickTile(QListWidget* list, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, TileRect(list, row).center());
}

// Counts the pixels of the image inside the rectangle that differ from the
// colour.
int CountOther(const QImage& image, const QRect& rect, const QColor& color) {
  int count = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      if (image.pixelColor(x, y).rgb() != color.rgb()) ++count;
    }
  }
  return count;
}

class ScreenChooserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RemoveFakeMonitors();
    // The pointer waits in a corner, away from the dialogs, so that no tile
    // starts out under the mouse.
    QCursor::setPos(1919, 1079);
    ASSERT_EQ(AddFakeMonitor(kMonitors[0], "screen"), 0);
    ASSERT_EQ(AddFakeMonitor(kMonitors[1], "none"), 0);
    backdrop_.show();
    backdrop_.raise();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop_));
    ASSERT_TRUE(WaitFor([] {
      return ScreenPixel(100, 100) == kMonitors[0].upper &&
             ScreenPixel(1900, 1000) == kMonitors[1].lower;
    }));
  }

  void TearDown() override {
    backdrop_.hide();
    RemoveFakeMonitors();
  }

  Backdrop backdrop_;
};

}  // namespace

TEST_F(ScreenChooserTest, EnumerationSeesMonitorsMadeWithXrandr) {
  const std::vector<MonitorInfo> monitors = EnumMonitors();
  ASSERT_EQ(monitors.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(monitors[i].handle.index, i);
    EXPECT_EQ(monitors[i].deviceName, QString(kMonitors[i].name).toStdWString());
    EXPECT_EQ(monitors[i].rect.left, kMonitors[i].rect.x());
    EXPECT_EQ(RectWidth(monitors[i].rect), kMonitors[i].rect.width());
  }
}

TEST_F(ScreenChooserTest, ShowsOneTilePerMonitorWithItsOwnPicture) {
  const std::vector<MonitorInfo> monitors = EnumMonitors();
  MonitorPreviewDialog dialog;
  QListWidget* list = List(&dialog);
  ASSERT_EQ(list->count(), 2);
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    QListWidgetItem* item = list->item(row);
    EXPECT_EQ(item->text(), kMonitors[row].name);
    const QVariant handle = item->data(MonitorListviewItemDelegate::kMonitorHandleRole);
    ASSERT_TRUE(handle.canConvert<MonitorHandle>());
    EXPECT_EQ(handle.value<MonitorHandle>(), monitors[row].handle);

    // Both monitors, whatever their shape, are squeezed to 160 x 90.
    const QImage preview =
        item->data(MonitorListviewItemDelegate::kMonitorPreviewRole).value<QPixmap>().toImage();
    ASSERT_EQ(preview.size(), QSize(160, 90));
    EXPECT_EQ(CountOther(preview, QRect(0, 0, 160, 45), kMonitors[row].upper), 0);
    EXPECT_EQ(CountOther(preview, QRect(0, 45, 160, 45), kMonitors[row].lower), 0);
  }
  EXPECT_EQ(list->currentRow(), 0);
  EXPECT_TRUE(list->item(0)->isSelected());
  EXPECT_FALSE(list->item(1)->isSelected());
}

TEST_F(ScreenChooserTest, TilesDrawPreviewAndSelectionOnScreen) {
  MonitorPreviewDialog dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QListWidget* list = List(&dialog);
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(TileRect(list, 0).size(), QSize(200, 130));
  EXPECT_EQ(TileRect(list, 1).size(), QSize(200, 130));
  EXPECT_EQ(TileRect(list, 0).y(), TileRect(list, 1).y());
  EXPECT_LT(TileRect(list, 0).right(), TileRect(list, 1).left());

  const QImage shot = dialog.grab().toImage();
  EXPECT_LOOKS_LIKE_REFERENCE(shot, "chooser");
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    const QRect tile = TileRect(list, row).translated(list->viewport()->mapTo(&dialog, QPoint()));
    // Clear of the rounded corners: the top and bottom halves of the preview.
    const QRect preview(tile.x() + 20, tile.y() + 10, 160, 90);
    EXPECT_EQ(CountOther(shot, QRect(preview.x() + 3, preview.y() + 3, 154, 42),
                         kMonitors[row].upper), 0);
    EXPECT_EQ(CountOther(shot, QRect(preview.x() + 3, preview.y() + 45, 154, 42),
                         kMonitors[row].lower), 0);
    // The rounded corner shows the tile's background.
    EXPECT_NE(shot.pixelColor(preview.topLeft()), kMonitors[row].upper);
    const QColor background = row == 0 ? kHighlight : kListBackground;
    EXPECT_EQ(shot.pixelColor(tile.topLeft() + QPoint(2, 2)), background);
    EXPECT_EQ(shot.pixelColor(tile.bottomRight() - QPoint(2, 2)), background);
  }
}

TEST_F(ScreenChooserTest, TileUnderTheMouseIsHighlighted) {
  MonitorPreviewDialog dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QListWidget* list = List(&dialog);
  ASSERT_EQ(list->count(), 2);
  const QPoint corner = TileRect(list, 1).topLeft() + QPoint(2, 2);
  EXPECT_EQ(list->viewport()->grab().toImage().pixelColor(corner), kListBackground);
  QTest::mouseMove(list->viewport(), TileRect(list, 1).center());
  EXPECT_TRUE(WaitFor([&] {
    return list->viewport()->grab().toImage().pixelColor(corner) == kHighlight;
  }));
  EXPECT_FALSE(list->item(1)->isSelected());
}

TEST_F(ScreenChooserTest, ExecReportsTheUsersChoice) {
  const std::vector<MonitorInfo> monitors = EnumMonitors();
  ASSERT_EQ(monitors.size(), 2u);
  struct Case {
    const char* how;
    std::function<void(QDialog*)> act;
    int result;
    MonitorHandle selected;
  };
  const Case cases[] = {
      {"ok untouched",
       [](QDialog* d) {
         QTest::mouseClick(d->findChild<QPushButton*>("pushButton"), Qt::LeftButton);
       },
       QDialog::Accepted, monitors[0].handle},
      {"second tile, ok",
       [](QDialog* d) {
         ClickTile(List(d), 1);
         QTest::mouseClick(d->findChild<QPushButton*>("pushButton"), Qt::LeftButton);
       },
       QDialog::Accepted, monitors[1].handle},
      {"selection cleared with control, ok refused, second tile, ok",
       [](QDialog* d) {
         auto* ok = d->findChild<QPushButton*>("pushButton");
         ClickTile(List(d), 0, Qt::ControlModifier);
         ASSERT_TRUE(List(d)->selectedItems().isEmpty());
         EXPECT_FALSE(ok->isEnabled());
         QTest::mouseClick(ok, Qt::LeftButton);
         QTest::keyClick(d, Qt::Key_Return);
         QTest::qWait(50);
         EXPECT_TRUE(d->isVisible()) << "accepted without a monitor";
         ClickTile(List(d), 1);
         EXPECT_TRUE(ok->isEnabled());
         QTest::mouseClick(ok, Qt::LeftButton);
       },
       QDialog::Accepted, monitors[1].handle},
      {"second tile, cancel",
       [](QDialog* d) {
         ClickTile(List(d), 1);
         QTest::mouseClick(d->findChild<QPushButton*>("pushButton_2"), Qt::LeftButton);
       },
       QDialog::Rejected, monitors[1].handle},
      {"title bar close",
       [](QDialog* d) {
         auto* bar = d->findChild<CustomTitleBar*>();
         QTest::mouseClick(bar->findChild<QPushButton*>("ButtonClose"), Qt::LeftButton);
       },
       QDialog::Rejected, monitors[0].handle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    MonitorPreviewDialog dialog;
    OnModal act(c.act);
    EXPECT_EQ(dialog.exec(), c.result);
    EXPECT_TRUE(act.ran());
    EXPECT_EQ(dialog.GetSelectedMonitor(), c.selected);
  }
}

// "确定" is offered exactly while a tile is selected, however the selection
// comes and goes.
TEST_F(ScreenChooserTest, OkIsEnabledOnlyWhileATileIsSelected) {
  struct Step {
    const char* what;
    std::function<void(QListWidget*)> act;
    int selected_row;  // -1: none
  };
  const Step steps[] = {
      {"fresh dialog", [](QListWidget*) {}, 0},
      {"control-click on the selected tile", [](QListWidget* l) { ClickTile(l, 0, Qt::ControlModifier); },
       -1},
      {"click on the second tile", [](QListWidget* l) { ClickTile(l, 1); }, 1},
      {"control-click on it again", [](QListWidget* l) { ClickTile(l, 1, Qt::ControlModifier); }, -1},
      {"click on the first tile", [](QListWidget* l) { ClickTile(l, 0); }, 0},
      {"click on empty space right of the tiles: the selection stays",
       [](QListWidget* l) {
         const QPoint empty(TileRect(l, 1).right() + 40, TileRect(l, 1).center().y());
         ASSERT_FALSE(l->indexAt(empty).isValid());
         QTest::mouseClick(l->viewport(), Qt::LeftButton, Qt::NoModifier, empty);
       },
       0},
      {"selection cleared by the program", [](QListWidget* l) { l->clearSelection(); }, -1},
  };
  MonitorPreviewDialog dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QListWidget* list = List(&dialog);
  ASSERT_EQ(list->count(), 2);
  auto* ok = dialog.findChild<QPushButton*>("pushButton");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act(list);
    const QList<QListWidgetItem*> selected = list->selectedItems();
    if (step.selected_row >= 0) {
      ASSERT_EQ(selected.size(), 1);
      EXPECT_EQ(list->row(selected.first()), step.selected_row);
    } else {
      EXPECT_TRUE(selected.isEmpty());
    }
    EXPECT_EQ(ok->isEnabled(), !selected.isEmpty());
  }
}

TEST_F(ScreenChooserTest, DialogFrameAndButtons) {
  MonitorPreviewDialog dialog;
  EXPECT_EQ(dialog.parentWidget(), nullptr);
  EXPECT_EQ(dialog.size(), QSize(671, 449));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("请选择屏幕"));
  auto* bar = dialog.findChild<CustomTitleBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->geometry(), QRect(0, 0, 671, 50));
  EXPECT_EQ(bar->ButtonType(), 4);
  EXPECT_EQ(bar->TitleText(), QStringLiteral("选择显示器"));
  auto* ok = dialog.findChild<QPushButton*>("pushButton");
  auto* cancel = dialog.findChild<QPushButton*>("pushButton_2");
  EXPECT_EQ(ok->text(), QStringLiteral("确定"));
  EXPECT_EQ(cancel->text(), QStringLiteral("取消"));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(ok->width(), 120);
  EXPECT_EQ(cancel->width(), 120);
  // Buttons right-aligned below the list, cancel last.
  EXPECT_LT(ok->geometry().right(), cancel->geometry().left());
  EXPECT_EQ(cancel->mapTo(&dialog, QPoint(cancel->width(), 0)).x(), 671 - 10);
  EXPECT_GT(ok->mapTo(&dialog, QPoint()).y(), List(&dialog)->mapTo(&dialog, QPoint()).y());
}

TEST(MonitorListviewItemDelegateTest, PaintsPreviewNameAndHighlight) {
  QListWidget list;
  auto* item = new QListWidgetItem(&list);
  item->setData(Qt::DisplayRole, QStringLiteral("HDMI-1"));
  QPixmap preview(160, 90);
  preview.fill(QColor(10, 120, 200));
  item->setData(MonitorListviewItemDelegate::kMonitorPreviewRole, preview);
  MonitorListviewItemDelegate delegate(nullptr);
  const QModelIndex index = list.model()->index(0, 0);

  struct Case {
    const char* state_name;
    QStyle::State state;
    QColor background;
  };
  const Case cases[] = {
      {"plain", QStyle::State_Enabled, kListBackground},
      {"selected", QStyle::State_Enabled | QStyle::State_Selected, kHighlight},
      {"under the mouse", QStyle::State_Enabled | QStyle::State_MouseOver, kHighlight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state_name);
    QStyleOptionViewItem option;
    option.initFrom(&list);
    option.rect = QRect(30, 20, 200, 130);
    option.state = c.state;
    EXPECT_EQ(delegate.sizeHint(option, index), QSize(200, 130));

    QImage canvas(300, 200, QImage::Format_ARGB32);
    canvas.fill(kListBackground);
    QPainter painter(&canvas);
    delegate.paint(&painter, option, index);
    painter.end();

    EXPECT_EQ(canvas.pixelColor(32, 22), c.background);
    // The whole preview area, less its rounded corners, shows the picture
    // from its top-left.
    EXPECT_EQ(CountOther(canvas, QRect(50 + 3, 30 + 3, 154, 84), QColor(10, 120, 200)), 0);
    EXPECT_NE(canvas.pixelColor(50, 30), QColor(10, 120, 200));
    // The name sits 20 pixels below the preview, centred under it.
    int left = 300, right = -1;
    for (int y = 140; y < 200; ++y) {
      for (int x = 0; x < 300; ++x) {
        const QColor pixel = canvas.pixelColor(x, y);
        if (pixel.red() < 160 && pixel.red() == pixel.green() && pixel.green() == pixel.blue()) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
      }
    }
    ASSERT_GE(right, left);
    EXPECT_NEAR((left + right) / 2.0, 50 + 80, 3.0);
    EXPECT_EQ(CountOther(canvas, QRect(30, 120, 200, 20), c.background), 0)
        << "nothing between preview and name";
  }
}
