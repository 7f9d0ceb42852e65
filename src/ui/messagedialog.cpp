#include "messagedialog.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include "customtitlebar.h"
#include "ui_messagedialog.h"
#include "widgetstyle.h"

namespace {

const int kPictureSize = 40;
// Picture width plus the gap between picture and text.
const int kTextIndent = 45;
const int kButtonHeight = 40;

// The window a box is modal over: the parent's window, unless that one is
// hidden (in the tray) or minimised, when the box stands on its own; a box
// tied to such a window is hidden or minimised with it by many window
// managers, and the program would wait for an answer nobody can give.
QWidget* BoxOwner(QWidget* parent) {
  if (parent == nullptr) return nullptr;
  QWidget* window = parent->window();
  if (!window->isVisible() || window->isMinimized()) return nullptr;
  return window;
}

}  // namespace

MessageDialog::MessageDialog(QWidget* parent)
    : FramelessDialog(parent), ui_(std::make_unique<Ui::MessageDialog>()) {
  ui_->setupUi(this);
  connect(ui_->pushButton, &QPushButton::clicked, this, &MessageDialog::on_pushButton_clicked);
  connect(ui_->pushButton_2, &QPushButton::clicked, this, &MessageDialog::on_pushButton_2_clicked);

  // Styled before the title bar exists, so that only the two buttons of the
  // form get the push-button look.
  buttonStyle_.reset(WidgetStyleFactory::Instance().Create(WidgetStyleFactory::kPushButton));
  buttonStyle_->ApplyToChildren(this);

  InitTitleBar();
  ui_->label_2->setFixedSize(kPictureSize, kPictureSize);
}

MessageDialog::~MessageDialog() = default;

void MessageDialog::InitTitleBar() {
  titleBar_ = new CustomTitleBar(this);
  titleBar_->move(0, 0);
  connect(titleBar_, &CustomTitleBar::signalButtonCloseClicked, this, &QDialog::reject);
  titleBar_->SetButtonType(4);
  titleBar_->setFixedWidth(width());
  titleBar_->setFixedHeight(50);
  titleBar_->SetTitleContent("Quillon", 9);
}

void MessageDialog::ResetControlsLayout(const QString& msg) {
  const QFontMetrics fm(ui_->label->font());
  const int text_width = fm.horizontalAdvance(msg);
  const int dialog_width = width();

  ui_->label_2->setFixedWidth(kPictureSize);
  ui_->label->setFixedHeight(fm.height());
  ui_->label->setFixedWidth(qMin(text_width, dialog_width - kTextIndent));

  // Centred on the unclipped text, so an over-long text starts left of the
  // dialog's edge.
  const int x0 = (dialog_width - text_width - ui_->label_2->width() - 5) / 2;
  ui_->label_2->move(x0, ui_->label_2->y());
  ui_->label->move(x0 + kTextIndent,
                   ui_->label_2->y() + (ui_->label_2->height() - fm.height()) / 2);
  ui_->label->setText(msg);

  ui_->pushButton->setFixedHeight(kButtonHeight);
  ui_->pushButton_2->setFixedHeight(kButtonHeight);
}

void MessageDialog::SetPicture(const QString& path) { ui_->label_2->setPixmap(QPixmap(path)); }

void MessageDialog::ShowOkButtonOnly() {
  ui_->pushButton->move((width() - ui_->pushButton->width()) / 2, ui_->pushButton->y());
  ui_->pushButton_2->hide();
}

void MessageDialog::showEvent(QShowEvent* event) {
  FramelessDialog::showEvent(event);
  qApp->installEventFilter(this);
  KeepInFront();
}

void MessageDialog::hideEvent(QHideEvent* event) {
  qApp->removeEventFilter(this);
  FramelessDialog::hideEvent(event);
}

// Another window of the program came up or to the front while the box
// waits for its answer: the box goes over it again, once that window's own
// raising is done.
bool MessageDialog::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::Show && type != QEvent::WindowStateChange && type != QEvent::WindowActivate) {
    return false;
  }
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || !widget->isWindow() || widget == this || isAncestorOf(widget)) return false;
  const Qt::WindowType kind = widget->windowType();
  if (kind == Qt::Popup || kind == Qt::ToolTip || kind == Qt::SplashScreen) return false;
  if (!inFrontQueued_) {
    inFrontQueued_ = true;
    QTimer::singleShot(0, this, [this] {
      inFrontQueued_ = false;
      KeepInFront();
    });
  }
  return false;
}

void MessageDialog::KeepInFront() {
  if (!isVisible() || QApplication::activeModalWidget() != this) return;
  raise();
  activateWindow();
}

void MessageDialog::on_pushButton_clicked() { accept(); }

void MessageDialog::on_pushButton_2_clicked() { reject(); }

void ShowMessage(QWidget* parent, const QString& text) {
  MessageDialog dialog(BoxOwner(parent));
  dialog.SetPicture(":/warnning.png");
  dialog.ResetControlsLayout(text);
  dialog.ShowOkButtonOnly();
  dialog.exec();
}

bool AskMessage(QWidget* parent, const QString& text) {
  MessageDialog dialog(BoxOwner(parent));
  dialog.SetPicture(":/warnning.png");
  dialog.ResetControlsLayout(text);
  return dialog.exec() == QDialog::Accepted;
}
