#pragma once

class QObject;
class QWidget;

// A common look for one class of standard widget, set as a style sheet on
// the individual widgets (never on the application). A window creates the
// styles it wants through WidgetStyleFactory, keeps them for its lifetime and
// calls ApplyToChildren(itself) once; widgets created afterwards keep the
// default look. GUI thread only.
class WidgetStyle {
 public:
  virtual ~WidgetStyle();

  // Whether the object is of the style's target class (or derived from it).
  virtual bool Matches(QObject* object) const = 0;
  // Sets the style on the widget; false for none or another class.
  virtual bool Apply(QWidget* widget) = 0;
  // Styles every widget of the target class below the object, except those
  // lying inside another widget of the target class; the object itself is
  // never styled. False for no object.
  bool ApplyToChildren(QWidget* object);
};

// Combo boxes: the sheet ":/comboBox.qss" and a translucent, frameless pop-up
// list so that its rounded corners show.
class ComboBoxStyle : public WidgetStyle {
 public:
  bool Matches(QObject* object) const override;
  bool Apply(QWidget* widget) override;
};

class PushButtonStyle : public WidgetStyle {
 public:
  bool Matches(QObject* object) const override;
  bool Apply(QWidget* widget) override;
};

class LineEditStyle : public WidgetStyle {
 public:
  bool Matches(QObject* object) const override;
  bool Apply(QWidget* widget) override;
};

class CheckBoxStyle : public WidgetStyle {
 public:
  bool Matches(QObject* object) const override;
  bool Apply(QWidget* widget) override;
};

class RadioButtonStyle : public WidgetStyle {
 public:
  bool Matches(QObject* object) const override;
  bool Apply(QWidget* widget) override;
};

// Makes the styles by number: 0 combo box, 1 push button, 2 line edit,
// 3 check box, 4 radio button. Stateless.
class WidgetStyleFactory {
 public:
  enum StyleType {
    kComboBox = 0,
    kPushButton = 1,
    kLineEdit = 2,
    kCheckBox = 3,
    kRadioButton = 4,
  };

  static WidgetStyleFactory& Instance();
  // A new style owned by the caller; null for any other type.
  WidgetStyle* Create(int type) const;

 private:
  WidgetStyleFactory() = default;
};

// The sheets set by the styles above, for those that compare against them.
extern const char kPushButtonStyleSheet[];
extern const char kLineEditStyleSheet[];
extern const char kCheckBoxStyleSheet[];
extern const char kRadioButtonStyleSheet[];
