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
  titleLabel_ = new QLabel(this);
  titleLabel_->setObjectName("TitleContent");
  titleLabel_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  titleLabel_->setStyleSheet(kTitleSheet);

  buttonSettings_ = MakeButton(this, "Settings", 60);
  buttonSettings_->setText(tr("设置"));
  buttonSettings_->setStyleSheet(kSettingsSheet);
  buttonMin_ = MakeButton(this, "ButtonMin", 40);
  buttonMin_->setStyleSheet(PictureSheet(":/min.png", ":/min-hover.png"));
  buttonRestore_ = MakeButton(this, "ButtonRestore", 40);
  buttonRestore_->setStyleSheet("background:transparent");
  buttonMax_ = MakeButton(this, "ButtonMax", 40);
  buttonMax_->setStyleSheet("background:transparent");
  buttonClose_ = MakeButton(this, "ButtonClose", 40);
  buttonClose_->setStyleSheet(PictureSheet(":/close.png", ":/close-hover.png"));
  buttonHelp_ = MakeButton(this, "ButtonHelp", 40);
  buttonHelp_->setStyleSheet(PictureSheet(":/help.png", ":/help-hover.png"));

  buttonSettings_->setToolTip(tr("打开设置"));
  buttonHelp_->setToolTip(tr("帮助与反馈"));
  buttonMin_->setToolTip(tr("最小化"));
  buttonClose_->setToolTip(tr("关闭"));

  auto* layout = new QHBoxLayout(this);
  layout->addWidget(titleLabel_);
  layout->addWidget(buttonSettings_);
  layout->addWidget(buttonHelp_);
  layout->addWidget(buttonMin_);
  layout->addWidget(buttonRestore_);
  layout->addWidget(buttonMax_);
  layout->addWidget(buttonClose_);
  layout->setContentsMargins(10, 0, 0, 0);
  layout->setSpacing(0);

  setFixedHeight(60);
  setStyleSheet("color:white");
}

void CustomTitleBar::ConnectButtons() {
  connect(buttonHelp_, &QPushButton::clicked, this, &CustomTitleBar::onButtonHelpClicked);
  connect(buttonSettings_, &QPushButton::clicked, this, &CustomTitleBar::onButtonSettingsClicked);
  connect(buttonMin_, &QPushButton::clicked, this, &CustomTitleBar::signalButtonMinClicked);
  connect(buttonRestore_, &QPushButton::clicked, this, &CustomTitleBar::onButtonRestoreClicked);
  connect(buttonMax_, &QPushButton::clicked, this, &CustomTitleBar::onButtonMaxClicked);
  connect(buttonClose_, &QPushButton::clicked, this, &CustomTitleBar::onButtonCloseClicked);
}

void CustomTitleBar::SetButtonType(int type) {
  buttonType_ = type;
  switch (type) {
    case 0:
    case 2:
      buttonRestore_->hide();
      buttonMax_->hide();
      buttonSettings_->hide();
      buttonHelp_->hide();
      break;
    case 1:
      buttonRestore_->hide();
      buttonSettings_->hide();
      buttonHelp_->hide();
      break;
    case 3:
      buttonMax_->hide();
      buttonRestore_->hide();
      break;
    case 4:
      buttonMin_->hide();
      buttonRestore_->hide();
      buttonMax_->hide();
      buttonSettings_->hide();
      buttonHelp_->hide();
      break;
    case 5:
      for (QPushButton* button : {buttonSettings_, buttonHelp_, buttonMin_, buttonRestore_, buttonMax_, buttonClose_}) {
        button->hide();
      }
      break;
    default:
      break;
  }
}

void CustomTitleBar::SetTitleContent(const QString& title, int pointSize) {
  QFont font = titleLabel_->font();
  font.setPointSize(pointSize);
  titleLabel_->setFont(font);
  titleLabel_->setText(title);
  titleText_ = title;
}

void CustomTitleBar::SaveRestoreInfo(const QPoint& pos, const QSize& size) {
  restorePos_ = pos;
  restoreSize_ = size;
}

void CustomTitleBar::GetRestoreInfo(QPoint& pos, QSize& size) const {
  pos = restorePos_;
  size = restoreSize_;
}

void CustomTitleBar::onButtonHelpClicked() { emit signalButtonHelpClicked(); }

void CustomTitleBar::onButtonSettingsClicked() { emit signalButtonSettingsClicked(); }

void CustomTitleBar::onButtonMinClicked() { emit signalButtonMinClicked(); }

void CustomTitleBar::onButtonRestoreClicked() {
  buttonRestore_->hide();
  buttonMax_->show();
  emit signalButtonRestoreClicked();
}

void CustomTitleBar::onButtonMaxClicked() {
  buttonMax_->hide();
  buttonRestore_->show();
  emit signalButtonMaxClicked();
}

void CustomTitleBar::onButtonCloseClicked() { emit signalButtonCloseClicked(); }

// With button type 1 a window whose maximise button is hidden counts as
// maximised and stays where it is; every other type always drags.
void CustomTitleBar::mousePressEvent(QMouseEvent* event) {
  if (buttonType_ != 1 || buttonMax_->isVisible()) {
    pressed_ = true;
    lastDragPos_ = event->globalPos();
  }
  QWidget::mousePressEvent(event);
}

void CustomTitleBar::mouseReleaseEvent(QMouseEvent* event) {
  pressed_ = false;
  QWidget::mouseReleaseEvent(event);
}

void CustomTitleBar::mouseDoubleClickEvent(QMouseEvent* event) {
  if (buttonType_ == 1) {
    if (buttonMax_->isVisible()) {
      buttonMax_->hide();
      buttonRestore_->show();
      emit signalButtonMaxClicked();
    } else {
      buttonRestore_->hide();
      buttonMax_->show();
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
      window->move(window->pos() + now - lastDragPos_);
      lastDragPos_ = now;
    }
  }
  QWidget::mouseMoveEvent(event);
}

// The window system can only take over a drag whose button press it has seen
// itself, so an event made up inside the program always takes the manual way.
bool CustomTitleBar::TryStartSystemMove(QMouseEvent* event) {
  if (!systemMoveEnabled_ || !event->spontaneous() || !(event->buttons() & Qt::LeftButton)) {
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
