#pragma once

#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

// The dark title bar that the frameless windows place at their top edge: a
// title, up to six buttons chosen by SetButtonType, one signal per button,
// and dragging the window by the bar. The bar never minimises, maximises or
// closes its window itself; the owner does that in its slots.
//
// Button types (SetButtonType only hides buttons; all start visible):
//   0, 2  minimise, close          3  settings, help, minimise, close
//   1     minimise, maximise, close 4  close
//   5     none                     other values: all six
//
// GUI thread only.
class CustomTitleBar : public QWidget {
  Q_OBJECT

 public:
  explicit CustomTitleBar(QWidget* parent);
  ~CustomTitleBar() override;

  void SetButtonType(int type);
  // Sets the title's text and its font point size.
  void SetTitleContent(const QString& title, int pointSize);
  // The window's geometry before it was maximised, kept for its owner.
  void SaveRestoreInfo(const QPoint& pos, const QSize& size);
  void GetRestoreInfo(QPoint& pos, QSize& size) const;

  int ButtonType() const { return buttonType_; }
  QString TitleText() const { return titleText_; }

  // Whether a drag may hand the move over to the window system
  // (QWindow::startSystemMove); when it declines, or this is off, the bar
  // moves the window itself. On by default.
  void SetSystemMoveEnabled(bool enabled) { systemMoveEnabled_ = enabled; }

 signals:
  void signalButtonHelpClicked();
  void signalButtonSettingsClicked();
  void signalButtonMinClicked();
  void signalButtonRestoreClicked();
  void signalButtonMaxClicked();
  void signalButtonCloseClicked();

 private slots:
  void onButtonHelpClicked();
  void onButtonSettingsClicked();
  void onButtonMinClicked();
  void onButtonRestoreClicked();
  void onButtonMaxClicked();
  void onButtonCloseClicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void InitControls();
  void ConnectButtons();
  bool TryStartSystemMove(QMouseEvent* event);

  QLabel* titleLabel_ = nullptr;
  QPushButton* buttonSettings_ = nullptr;
  QPushButton* buttonMin_ = nullptr;
  QPushButton* buttonRestore_ = nullptr;
  QPushButton* buttonMax_ = nullptr;
  QPushButton* buttonClose_ = nullptr;
  QPushButton* buttonHelp_ = nullptr;
  QPoint restorePos_{0, 0};
  QSize restoreSize_;
  bool pressed_ = false;
  QPoint lastDragPos_;
  QString titleText_;
  int buttonType_ = 1;
  bool systemMoveEnabled_ = true;
};
