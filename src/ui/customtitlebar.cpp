#include "customtitlebar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QWindow>

namespace {

const QColor kBarColor(62, 62, 62);

const char kTitleSheet[] = "QLabel{background:transparent;font-weight:bold;font-size:20px}";

const char kSettingsSheet[] =
    "QPushButton {padding:10px 10px 10px 10px;background:transparent;color:white}"
    "QPushButton:hover {padding:10px 10px 10px 10px;color:#46D4A6;}"
    "QPushButton:pressed {padding:12px 10px 8px 10px;color:#46D4A6}";

// %1 normal picture, %2 hover picture, %3 pressed picture. The pressed state
// moves the picture down by 2 pixels through the padding.
const char kPictureButtonSheet[] =
    "QPushButton {padding:10px 10px 10px 10px;background:transparent;image:url(%1);}"
    "QPushButton:hover {padding:10px 10px 10px 10px;image:url(%2);}"
    "QPushButton:pressed {padding:12px 10px 8px 10px;image:url(%3); }";

QPushButton* MakeButton(QWidget* parent, const char* name, int width) {
  auto* button = new QPushButton(parent);
  button->setObjectName(name);
  button->setFixedSize(width, 40);
  button->setFocusPolicy(Qt::NoFocus);
  // The sheets give a transparent background but no border, so a style
  // such as Fusion would still draw its bevel (filled black from the
  // transparent colour); a flat button leaves the bar's colour showing.
  button->setFlat(true);
  return button;
}

QString PictureSheet(const QString& normal, const QString& hover) {
  return QString(kPictureButtonSheet).arg(normal, hover, hover);
}

}  // namespace

CustomTitleBar::CustomTitleBar(QWidget* parent) : QWidget(parent) {
  InitControls();
  ConnectButtons();
}

CustomTitleBar::~CustomTitleBar() = default;

void CustomTitleBar::InitControls() {
  title_label_ = new QLabel(this);
  title_label_->setObjectName("TitleContent");
  title_label_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  title_label_->setStyleSheet(kTitleSheet);

  button_settings_ = MakeButton(this, "Settings", 60);
  button_settings_->setText(tr("设置"));
  button_settings_->setStyleSheet(kSettingsSheet);
  button_min_ = MakeButton(this, "ButtonMin", 40);
  button_min_->setStyleSheet(PictureSheet(":/min.png", ":/min-hover.png"));
  button_restore_ = MakeButton(this, "ButtonRestore", 40);
  button_restore_->setStyleSheet("background:transparent");
  button_max_ = MakeButton(this, "ButtonMax", 40);
  button_max_->setStyleSheet("background:transparent");
  button_close_ = MakeButton(this, "ButtonClose", 40);
  button_close_->setStyleSheet(PictureSheet(":/close.png", ":/close-hover.png"));
  button_help_ = MakeButton(this, "ButtonHelp", 40);
  button_help_->setStyleSheet(PictureSheet(":/help.png", ":/help-hover.png"));

  button_settings_->setToolTip(tr("打开设置"));
  button_help_->setToolTip(tr("帮助与反馈"));
  button_min_->setToolTip(tr("最小化"));
  button_close_->setToolTip(tr("关闭"));

  auto* layout = new QHBoxLayout(this);
  layout->addWidget(title_label_);
  layout->addWidget(button_settings_);
  layout->addWidget(button_help_);
  layout->addWidget(button_min_);
  layout->addWidget(button_restore_);
  layout->addWidget(button_max_);
  layout->addWidget(button_close_);
  layout->setContentsMargins(10, 0, 0, 0);
  layout->setSpacing(0);

  setFixedHeight(60);
  setStyleSheet("color:white");
}

void CustomTitleBar::ConnectButtons() {
  connect(button_help_, &QPushButton::clicked, this, &CustomTitleBar::onButtonHelpClicked);
  connect(button_settings_, &QPushButton::clicked, this, &CustomTitleBar::onButtonSettingsClicked);
  connect(button_min_, &QPushButton::clicked, this, &CustomTitleBar::signalButtonMinClicked);
  connect(button_restore_, &QPushButton::clicked, this, &CustomTitleBar::onButtonRestoreClicked);
  connect(button_max_, &QPushButton::clicked, this, &CustomTitleBar::onButtonMaxClicked);
  connect(button_close_, &QPushButton::clicked, this, &CustomTitleBar::onButtonCloseClicked);
}

void CustomTitleBar::SetButtonType(int type) {
  button_type_ = type;
  switch (type) {
    case 0:
    case 2:
      button_restore_->hide();
      button_max_->hide();
      button_settings_->hide();
      button_help_->hide();
      break;
    case 1:
      button_restore_->hide();
      button_settings_->hide();
      button_help_->hide();
      break;
    case 3:
      button_max_->hide();
      button_restore_->hide();
      break;
    case 4:
      button_min_->hide();
      button_restore_->hide();
      button_max_->hide();
      button_settings_->hide();
      button_help_->hide();
      break;
    case 5:
      for (QPushButton* button : {button_settings_, button_help_, button_min_, button_restore_,
                                  button_max_, button_close_}) {
        button->hide();
      }
      break;
    default:
      break;
  }
}

void CustomTitleBar::SetTitleContent(const QString& title, int pointSize) {
  QFont font = title_label_->font();
  font.setPointSize(pointSize);
  title_label_->setFont(font);
  title_label_->setText(title);
  title_text_ = title;
}

void CustomTitleBar::SaveRestoreInfo(const QPoint& pos, const QSize& size) {
  restore_pos_ = pos;
  restore_size_ = size;
}

void CustomTitleBar::GetRestoreInfo(QPoint& pos, QSize& size) const {
  pos = restore_pos_;
  size = restore_size_;
}

void CustomTitleBar::onButtonHelpClicked() { emit signalButtonHelpClicked(); }

void CustomTitleBar::onButtonSettingsClicked() { emit signalButtonSettingsClicked(); }

void CustomTitleBar::onButtonMinClicked() { emit signalButtonMinClicked(); }

void CustomTitleBar::onButtonRestoreClicked() {
  button_restore_->hide();
  button_max_->show();
  emit signalButtonRestoreClicked();
}

void CustomTitleBar::onButtonMaxClicked() {
  button_max_->hide();
  button_restore_->show();
  emit signalButtonMaxClicked();
}

void CustomTitleBar::onButtonCloseClicked() { emit signalButtonCloseClicked(); }

// With button type 1 a window whose maximise button is hidden counts as
// maximised and stays where it is; every other type always drags.
void CustomTitleBar::mousePressEvent(QMouseEvent* event) {
  if (button_type_ != 1 || button_max_->isVisible()) {
    pressed_ = true;
    last_drag_pos_ = event->globalPos();
  }
  QWidget::mousePressEvent(event);
}

void CustomTitleBar::mouseReleaseEvent(QMouseEvent* event) {
  pressed_ = false;
  QWidget::mouseReleaseEvent(event);
}

void CustomTitleBar::mouseDoubleClickEvent(QMouseEvent* event) {
  if (button_type_ == 1) {
    if (button_max_->isVisible()) {
      button_max_->hide();
      button_restore_->show();
      emit signalButtonMaxClicked();
    } else {
      button_restore_->hide();
      button_max_->show();
      emit signalButtonRestoreClicked();
    }
  }
  QWidget::mouseDoubleClickEvent(event);
}

void CustomTitleBar::mouseMoveEvent(QMouseEvent* event) {
  if (pressed_) {
    if (TryStartSystemMove(event)) {
      // The window manager moves the window from here on; the release ends
      // its grab, not ours.
      pressed_ = false;
    } else if (QWidget* window = parentWidget()) {
      const QPoint now = event->globalPos();
      window->move(window->pos() + now - last_drag_pos_);
      last_drag_pos_ = now;
    }
  }
  QWidget::mouseMoveEvent(event);
}

// The window system can only take over a drag whose button press it has seen
// itself, so an event made up inside the program always takes the manual way.
bool CustomTitleBar::TryStartSystemMove(QMouseEvent* event) {
  if (!system_move_enabled_ || !event->spontaneous() || !(event->buttons() & Qt::LeftButton)) {
    return false;
  }
  QWidget* top = window();
  QWindow* handle = top ? top->windowHandle() : nullptr;
  return handle && handle->startSystemMove();
}

void CustomTitleBar::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(rect(), kBarColor);
  painter.end();
  QWidget* parent = parentWidget();
  if (parent && width() != parent->width()) setFixedWidth(parent->width());
  QWidget::paintEvent(event);
}
