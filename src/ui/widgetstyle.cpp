#include "widgetstyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>

const char kPushButtonStyleSheet[] =
    "QPushButton {color:black; border: 1px solid #C9C9C9; border-radius:5px; }"
    "QPushButton:hover { background:#F6F6F6 }"
    "QPushButton:pressed {background:#46D4A6;color:white }";

const char kLineEditStyleSheet[] = "QLineEdit {border: 1px solid #E9E3E4;border-radius: 5px;}";

const char kCheckBoxStyleSheet[] =
    "QCheckBox::indicator {width:20px;height:20px}"
    "QCheckBox::indicator:unchecked {image: url(:/checkbox-unchecked.png);}"
    "QCheckBox::indicator:checked {image: url(:/checkbox-checked.png);}"
    "QCheckBox:disabled {color:#A0A0A0;}";

const char kRadioButtonStyleSheet[] =
    "QRadioButton::indicator {width:20px;height:20px}"
    "QRadioButton::indicator:unchecked {image: url(:/radiobutton-unchecked.png);}"
    "QRadioButton::indicator:checked {image: url(:/radiobutton-checked.png);}";

namespace {

template <typename Target>
bool SetSheet(QWidget* widget, const char* sheet) {
  if (!qobject_cast<Target*>(widget)) return false;
  widget->setStyleSheet(sheet);
  return true;
}

// The sheet's text up to its first zero byte, read as Latin-1; empty when
// the resource cannot be opened.
bool ReadComboBoxSheet(QString* sheet) {
  QFile file(":/comboBox.qss");
  if (!file.open(QIODevice::ReadOnly)) return false;
  QByteArray bytes = file.readAll();
  const int end = bytes.indexOf('\0');
  if (end >= 0) bytes.truncate(end);
  *sheet = QString::fromLatin1(bytes);
  file.close();
  return true;
}

}  // namespace

WidgetStyle::~WidgetStyle() = default;

bool WidgetStyle::ApplyToChildren(QWidget* object) {
  if (!object) return false;
  // Copy the list: applying a style may add children (a combo box's view).
  const QObjectList children = object->children();
  for (QObject* child : children) {
    if (Matches(child)) {
      Apply(qobject_cast<QWidget*>(child));
    } else if (auto* widget = qobject_cast<QWidget*>(child)) {
      ApplyToChildren(widget);
    }
  }
  return true;
}

bool ComboBoxStyle::Matches(QObject* object) const { return qobject_cast<QComboBox*>(object); }

bool ComboBoxStyle::Apply(QWidget* widget) {
  auto* combo = qobject_cast<QComboBox*>(widget);
  if (!combo) return false;
  QString sheet;
  if (ReadComboBoxSheet(&sheet)) combo->setStyleSheet(sheet);
  combo->setView(new QListView(combo));
  QWidget* popup = combo->view()->window();
  popup->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
  popup->setAttribute(Qt::WA_TranslucentBackground);
  return true;
}

bool PushButtonStyle::Matches(QObject* object) const { return qobject_cast<QPushButton*>(object); }

bool PushButtonStyle::Apply(QWidget* widget) {
  return SetSheet<QPushButton>(widget, kPushButtonStyleSheet);
}

bool LineEditStyle::Matches(QObject* object) const { return qobject_cast<QLineEdit*>(object); }

bool LineEditStyle::Apply(QWidget* widget) {
  return SetSheet<QLineEdit>(widget, kLineEditStyleSheet);
}

bool CheckBoxStyle::Matches(QObject* object) const { return qobject_cast<QCheckBox*>(object); }

bool CheckBoxStyle::Apply(QWidget* widget) {
  return SetSheet<QCheckBox>(widget, kCheckBoxStyleSheet);
}

bool RadioButtonStyle::Matches(QObject* object) const {
  return qobject_cast<QRadioButton*>(object);
}

bool RadioButtonStyle::Apply(QWidget* widget) {
  return SetSheet<QRadioButton>(widget, kRadioButtonStyleSheet);
}

WidgetStyleFactory& WidgetStyleFactory::Instance() {
  static WidgetStyleFactory factory;
  return factory;
}

WidgetStyle* WidgetStyleFactory::Create(int type) const {
  switch (type) {
    case kComboBox:
      return new ComboBoxStyle;
    case kPushButton:
      return new PushButtonStyle;
    case kLineEdit:
      return new LineEditStyle;
    case kCheckBox:
      return new CheckBoxStyle;
    case kRadioButton:
      return new RadioButtonStyle;
    default:
      return nullptr;
  }
}
