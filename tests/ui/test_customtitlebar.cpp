#include <gtest/gtest.h>

#include <QPushButton>
#include <QSignalSpy>
#include <memory>

#include "customtitlebar.h"
#include "framelessdialog.h"
#include "framelesswindow.h"
#include "uitesthelpers.h"

namespace {

const char* const kButtons[] = {"Settings", "ButtonHelp", "ButtonMin",
                                "ButtonRestore", "ButtonMax", "ButtonClose"};

// A frameless dialog with a title bar across its top, as the dialogs build it.
struct BarDialog {
  explicit BarDialog(int type, int width = 400) {
    dialog = std::make_unique<FramelessDialog>(nullptr);
    dialog->resize(width, 200);
    bar = new CustomTitleBar(dialog.get());
    bar->move(0, 0);
    bar->SetButtonType(type);
    bar->setFixedWidth(width);
    bar->setFixedHeight(50);
    bar->SetSystemMoveEnabled(false);
  }
  bool Show(const QPoint& pos) {
    dialog->move(pos);
    dialog->show();
    return QTest::qWaitForWindowExposed(dialog.get()) &&
           WaitFor([&] { return dialog->pos() == pos; });
  }
  QPushButton* Button(const char* name) const { return bar->findChild<QPushButton*>(name); }

  std::unique_ptr<FramelessDialog> dialog;
  CustomTitleBar* bar = nullptr;
};

}  // namespace

TEST(FramelessTest, WindowsHaveNoSystemFrame) {
  FramelessWindow window(nullptr);
  EXPECT_EQ(window.windowFlags(), Qt::Window | Qt::FramelessWindowHint |
                                      Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window.windowHandle() != nullptr);
  FramelessDialog dialog(nullptr);
  EXPECT_EQ(dialog.windowFlags(), Qt::Dialog | Qt::FramelessWindowHint);
  EXPECT_TRUE(dialog.windowHandle() != nullptr);
}

TEST(CustomTitleBarTest, ButtonTypeLeavesTheListedButtonsVisible) {
  struct Case {
    int type;
    QStringList visible;
  };
  const Case cases[] = {
      {0, {"ButtonMin", "ButtonClose"}},
      {1, {"ButtonMin", "ButtonMax", "ButtonClose"}},
      {2, {"ButtonMin", "ButtonClose"}},
      {3, {"Settings", "ButtonHelp", "ButtonMin", "ButtonClose"}},
      {4, {"ButtonClose"}},
      {5, {}},
      {9, {"Settings", "ButtonHelp", "ButtonMin", "ButtonRestore", "ButtonMax", "ButtonClose"}},
  };
  for (const Case& c : cases) {
    BarDialog d(c.type);
    ASSERT_TRUE(d.Show(QPoint(100, 100)));
    EXPECT_EQ(d.bar->ButtonType(), c.type);
    for (const char* name : kButtons) {
      EXPECT_EQ(d.Button(name)->isVisible(), c.visible.contains(name))
          << "type " << c.type << " button " << name;
    }
  }
}

TEST(CustomTitleBarTest, EachButtonEmitsItsSignal) {
  using Signal = void (CustomTitleBar::*)();
  struct Case {
    const char* button;
    Signal signal;
  };
  const Case cases[] = {
      {"ButtonHelp", &CustomTitleBar::signalButtonHelpClicked},
      {"Settings", &CustomTitleBar::signalButtonSettingsClicked},
      {"ButtonMin", &CustomTitleBar::signalButtonMinClicked},
      {"ButtonMax", &CustomTitleBar::signalButtonMaxClicked},
      {"ButtonRestore", &CustomTitleBar::signalButtonRestoreClicked},
      {"ButtonClose", &CustomTitleBar::signalButtonCloseClicked},
  };
  BarDialog d(9);
  ASSERT_TRUE(d.Show(QPoint(100, 100)));
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (const Case& other : cases) spies.push_back(std::make_unique<QSignalSpy>(d.bar, other.signal));
    d.Button(c.button)->show();
    QTest::mouseClick(d.Button(c.button), Qt::LeftButton);
    for (size_t i = 0; i < spies.size(); ++i) {
      EXPECT_EQ(spies[i]->count(), cases[i].signal == c.signal ? 1 : 0)
          << "clicking " << c.button << ", signal of " << cases[i].button;
    }
  }
  // The bar never acts on its window itself.
  EXPECT_TRUE(d.dialog->isVisible());
}

TEST(CustomTitleBarTest, MaximiseAndRestoreSwapEachOther) {
  BarDialog d(1);
  ASSERT_TRUE(d.Show(QPoint(100, 100)));
  QTest::mouseClick(d.Button("ButtonMax"), Qt::LeftButton);
  EXPECT_FALSE(d.Button("ButtonMax")->isVisible());
  EXPECT_TRUE(d.Button("ButtonRestore")->isVisible());
  QTest::mouseClick(d.Button("ButtonRestore"), Qt::LeftButton);
  EXPECT_TRUE(d.Button("ButtonMax")->isVisible());
  EXPECT_FALSE(d.Button("ButtonRestore")->isVisible());
}

TEST(CustomTitleBarTest, DoubleClickTogglesOnlyForTypeOne) {
  BarDialog d(1);
  ASSERT_TRUE(d.Show(QPoint(100, 100)));
  QSignalSpy max_spy(d.bar, &CustomTitleBar::signalButtonMaxClicked);
  QSignalSpy restore_spy(d.bar, &CustomTitleBar::signalButtonRestoreClicked);
  QTest::mouseDClick(d.bar, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  EXPECT_EQ(max_spy.count(), 1);
  EXPECT_TRUE(d.Button("ButtonRestore")->isVisible());
  QTest::mouseDClick(d.bar, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  EXPECT_EQ(restore_spy.count(), 1);
  EXPECT_TRUE(d.Button("ButtonMax")->isVisible());

  BarDialog main_bar(3);
  ASSERT_TRUE(main_bar.Show(QPoint(100, 100)));
  QSignalSpy other_max(main_bar.bar, &CustomTitleBar::signalButtonMaxClicked);
  QTest::mouseDClick(main_bar.bar, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  EXPECT_EQ(other_max.count(), 0);
  EXPECT_FALSE(main_bar.Button("ButtonRestore")->isVisible());
}

TEST(CustomTitleBarTest, DraggingTheBarMovesTheWindow) {
  struct Case {
    int type;
    bool maximised;  // type 1 only: the restore button shows
    bool moves;
  };
  const Case cases[] = {{3, false, true}, {4, false, true}, {1, false, true}, {1, true, false}};
  for (const Case& c : cases) {
    BarDialog d(c.type);
    if (c.maximised) QTest::mouseClick(d.Button("ButtonMax"), Qt::LeftButton);
    const QPoint start(200, 150);
    ASSERT_TRUE(d.Show(start));
    const QPoint grip = d.bar->mapToGlobal(QPoint(30, 25));
    SendMouse(d.bar, QEvent::MouseButtonPress, grip, Qt::LeftButton, Qt::LeftButton);
    SendMouse(d.bar, QEvent::MouseMove, grip + QPoint(30, 10), Qt::NoButton, Qt::LeftButton);
    SendMouse(d.bar, QEvent::MouseMove, grip + QPoint(50, 30), Qt::NoButton, Qt::LeftButton);
    SendMouse(d.bar, QEvent::MouseButtonRelease, grip + QPoint(50, 30), Qt::LeftButton,
              Qt::NoButton);
    const QPoint expected = c.moves ? start + QPoint(50, 30) : start;
    WaitFor([&] { return d.dialog->pos() == expected; }, 1000);
    EXPECT_EQ(d.dialog->pos(), expected) << "type " << c.type << " maximised " << c.maximised;
    // After the release, moving the mouse no longer drags.
    SendMouse(d.bar, QEvent::MouseMove, grip + QPoint(90, 90), Qt::NoButton, Qt::NoButton);
    QTest::qWait(50);
    EXPECT_EQ(d.dialog->pos(), expected);
  }
}

TEST(CustomTitleBarTest, BarFollowsTheWindowWidthOnRepaint) {
  BarDialog d(4, 400);
  ASSERT_TRUE(d.Show(QPoint(100, 100)));
  d.dialog->resize(520, 200);
  d.bar->repaint();
  EXPECT_EQ(d.bar->width(), 520);
}

TEST(CustomTitleBarTest, PictureButtonsUseTheirHoverPictures) {
  const QString sheet =
      "QPushButton {padding:10px 10px 10px 10px;background:transparent;image:url(%1);}"
      "QPushButton:hover {padding:10px 10px 10px 10px;image:url(%2);}"
      "QPushButton:pressed {padding:12px 10px 8px 10px;image:url(%3); }";
  BarDialog d(3);
  EXPECT_EQ(d.Button("ButtonMin")->styleSheet(),
            sheet.arg(":/min.png", ":/min-hover.png", ":/min-hover.png"));
  EXPECT_EQ(d.Button("ButtonClose")->styleSheet(),
            sheet.arg(":/close.png", ":/close-hover.png", ":/close-hover.png"));
  EXPECT_EQ(d.Button("ButtonHelp")->styleSheet(),
            sheet.arg(":/help.png", ":/help-hover.png", ":/help-hover.png"));
  EXPECT_EQ(d.bar->findChild<QWidget*>("TitleContent")->styleSheet(),
            "QLabel{background:transparent;font-weight:bold;font-size:20px}");
  EXPECT_EQ(d.bar->height(), 50);

  // With the pointer over it, the close button draws another picture.
  QCursor::setPos(QPoint(0, 0));
  ASSERT_TRUE(d.Show(QPoint(300, 300)));
  QPushButton* close = d.Button("ButtonClose");
  ASSERT_TRUE(WaitFor([&] { return !close->underMouse(); }));
  const QImage normal = close->grab().toImage();
  QCursor::setPos(close->mapToGlobal(close->rect().center()));
  ASSERT_TRUE(WaitFor([&] { return close->underMouse(); }));
  const QImage hover = close->grab().toImage();
  EXPECT_NE(normal, hover);
  QCursor::setPos(QPoint(0, 0));
}

TEST(CustomTitleBarTest, ScreenshotOfADialogWithItsTitleBar) {
  BarDialog d(3, 480);
  d.bar->SetTitleContent(QStringLiteral("Quillon 设置"), 9);
  EXPECT_EQ(d.bar->TitleText(), QStringLiteral("Quillon 设置"));
  ASSERT_TRUE(d.Show(QPoint(100, 100)));
  const QImage shot = d.dialog->grab().toImage();
  ASSERT_TRUE(shot.save(ScreenshotPath("ui-framelessdialog.png")));
  // The bar's background colour fills its top left corner.
  EXPECT_EQ(shot.pixelColor(2, 2), QColor(62, 62, 62));
  // The buttons let the bar's colour show around their pictures.
  for (const char* name : {"Settings", "ButtonHelp", "ButtonMin", "ButtonClose"}) {
    const QPoint corner = d.Button(name)->mapTo(d.dialog.get(), QPoint(2, 2));
    EXPECT_EQ(shot.pixelColor(corner), QColor(62, 62, 62)) << name;
  }
}
