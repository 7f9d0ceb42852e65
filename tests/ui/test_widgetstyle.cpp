#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <memory>

#include "shadowmenu.h"
#include "uitesthelpers.h"
#include "widgetstyle.h"

namespace {

QStringList g_messages;
void RecordMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
  g_messages << message;
}

std::unique_ptr<WidgetStyle> Make(int type) {
  return std::unique_ptr<WidgetStyle>(WidgetStyleFactory::Instance().Create(type));
}

QString ComboBoxSheet() {
  QFile file(":/comboBox.qss");
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return QString::fromLatin1(file.readAll());
}

}  // namespace

TEST(WidgetStyleTest, FactoryMakesTheFiveStyles) {
  EXPECT_TRUE(dynamic_cast<ComboBoxStyle*>(Make(0).get()));
  EXPECT_TRUE(dynamic_cast<PushButtonStyle*>(Make(1).get()));
  EXPECT_TRUE(dynamic_cast<LineEditStyle*>(Make(2).get()));
  EXPECT_TRUE(dynamic_cast<CheckBoxStyle*>(Make(3).get()));
  EXPECT_TRUE(dynamic_cast<RadioButtonStyle*>(Make(4).get()));
  EXPECT_EQ(Make(5), nullptr);
  EXPECT_EQ(Make(-1), nullptr);
  EXPECT_EQ(&WidgetStyleFactory::Instance(), &WidgetStyleFactory::Instance());
}

TEST(WidgetStyleTest, StylesSetTheirExactSheetsAndParse) {
  struct Case {
    int type;
    std::function<QWidget*(QWidget*)> make;
    QString sheet;
  };
  const Case cases[] = {
      {1, [](QWidget* p) { return new QPushButton("b", p); },
       "QPushButton {color:black; border: 1px solid #C9C9C9; border-radius:5px; }"
       "QPushButton:hover { background:#F6F6F6 }QPushButton:pressed {background:#46D4A6;color:white }"},
      {2, [](QWidget* p) { return new QLineEdit(p); },
       "QLineEdit {border: 1px solid #E9E3E4;border-radius: 5px;}"},
      {3, [](QWidget* p) { return new QCheckBox("c", p); },
       "QCheckBox::indicator {width:20px;height:20px}"
       "QCheckBox::indicator:unchecked {image: url(:/checkbox-unchecked.png);}"
       "QCheckBox::indicator:checked {image: url(:/checkbox-checked.png);}"
       "QCheckBox:disabled {color:#A0A0A0;}"},
      {4, [](QWidget* p) { return new QRadioButton("r", p); },
       "QRadioButton::indicator {width:20px;height:20px}"
       "QRadioButton::indicator:unchecked {image: url(:/radiobutton-unchecked.png);}"
       "QRadioButton::indicator:checked {image: url(:/radiobutton-checked.png);}"},
  };
  g_messages.clear();
  QtMessageHandler previous = qInstallMessageHandler(RecordMessage);
  for (const Case& c : cases) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    QWidget* target = c.make(nullptr);
    layout->addWidget(target);
    auto style = Make(c.type);
    EXPECT_TRUE(style->ApplyToChildren(&window));
    EXPECT_EQ(target->styleSheet(), c.sheet) << "type " << c.type;
    EXPECT_FALSE(style->Apply(&window));  // not of the target class
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.grab();
  }
  qInstallMessageHandler(previous);
  EXPECT_TRUE(g_messages.filter("Could not parse").isEmpty()) << g_messages.join("\n").toStdString();
}

TEST(WidgetStyleTest, WalkStylesNestedWidgetsButNotTheStartOrLaterOnes) {
  QWidget window;
  auto* stack = new QStackedWidget(&window);
  auto* page1 = new QWidget;
  auto* page2 = new QWidget;
  auto* edit1 = new QLineEdit(page1);
  auto* edit2 = new QLineEdit(page2);
  stack->addWidget(page1);
  stack->addWidget(page2);
  auto* group = new QGroupBox(&window);
  auto* combo = new QComboBox(group);
  auto* outer = new QPushButton(&window);
  auto* inner = new QPushButton(outer);  // inside another push button

  auto line_edit = Make(WidgetStyleFactory::kLineEdit);
  EXPECT_TRUE(line_edit->ApplyToChildren(&window));
  EXPECT_FALSE(edit1->styleSheet().isEmpty());
  EXPECT_EQ(edit1->styleSheet(), edit2->styleSheet());
  EXPECT_FALSE(line_edit->ApplyToChildren(nullptr));

  // The walk starts below the object it is given.
  QLineEdit alone;
  line_edit->ApplyToChildren(&alone);
  EXPECT_TRUE(alone.styleSheet().isEmpty());

  auto buttons = Make(WidgetStyleFactory::kPushButton);
  buttons->ApplyToChildren(&window);
  EXPECT_FALSE(outer->styleSheet().isEmpty());
  EXPECT_TRUE(inner->styleSheet().isEmpty());

  auto combos = Make(WidgetStyleFactory::kComboBox);
  combos->ApplyToChildren(&window);
  EXPECT_EQ(combo->styleSheet(), ComboBoxSheet());
  EXPECT_TRUE(combo->styleSheet().startsWith("QComboBox") || combo->styleSheet().contains("QComboBox {"));
  QWidget* popup = combo->view()->window();
  EXPECT_EQ(popup->windowFlags(),
            Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
  EXPECT_TRUE(popup->testAttribute(Qt::WA_TranslucentBackground));

  auto* later = new QComboBox(group);
  EXPECT_TRUE(later->styleSheet().isEmpty());
}

TEST(ShadowMenuTest, PopsUpStyledAndFrameless) {
  ShadowMenu menu(nullptr);
  EXPECT_EQ(menu.objectName(), "CustomMenu");
  EXPECT_EQ(menu.windowFlags(), Qt::Popup | Qt::FramelessWindowHint);
  EXPECT_TRUE(menu.testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_EQ(menu.styleSheet(),
            "QMenu{ background-color: rgb(255, 255, 255); border: 1px solid rgb(239, 239, 239);"
            "                   border-radius: 5px; }QMenu::item { background-color: transparent;"
            "                          padding:3px 20px;                        height:40px}"
            "QMenu::item:selected { background-color: #E7E7E7;}");
  menu.addAction(QStringLiteral("开始录制"));
  menu.addAction(QStringLiteral("退出"));
  menu.popup(QPoint(400, 300));
  ASSERT_TRUE(WaitFor([&] { return menu.isVisible() && menu.windowHandle()->isExposed(); }));
  EXPECT_EQ(menu.pos(), QPoint(400, 300));
  // Items are 40 pixels high or more.
  EXPECT_GE(menu.actionGeometry(menu.actions().at(0)).height(), 40);
  EXPECT_TRUE(menu.grab().save(ScreenshotPath("ui-shadowmenu.png")));
  menu.close();
  EXPECT_TRUE(WaitFor([&] { return !menu.isVisible(); }));
}
