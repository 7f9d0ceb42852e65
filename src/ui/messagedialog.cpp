#include "messagedialog.h"

#include <QFontMetrics>
#include <QPixmap>
#include <QPushButton>

#include "customtitlebar.h"
#include "ui_messagedialog.h"
#include "widgetstyle.h"

namespace {

const int kPictureSize = 40;
// Picture width plus the gap between picture and text.
const int kTextIndent = 45;
const int kButtonHeight = 40;

}  // namespace

MessageDialog::MessageDialog(QWidget* parent)
    : FramelessDialog(parent), ui_(std::make_unique<Ui::MessageDialog>()) {
  ui_->setupUi(this);
  connect(ui_->pushButton, &QPushButton::clicked, this, &MessageDialog::on_pushButton_clicked);
  connect(ui_->pushButton_2, &QPushButton::clicked, this, &MessageDialog::on_pushButton_2_clicked);

  // Styled before the title bar exists, so that only the two buttons of the
  // form get the push-button look.
  button_style_.reset(WidgetStyleFactory::Instance().Create(WidgetStyleFactory::kPushButton));
  button_style_->ApplyToChildren(this);

  InitTitleBar();
  ui_->label_2->setFixedSize(kPictureSize, kPictureSize);
}

MessageDialog::~MessageDialog() = default;

void MessageDialog::InitTitleBar() {
  title_bar_ = new CustomTitleBar(this);
  title_bar_->move(0, 0);
  connect(title_bar_, &CustomTitleBar::signalButtonCloseClicked, this, &QDialog::reject);
  title_bar_->SetButtonType(4);
  title_bar_->setFixedWidth(width());
  title_bar_->setFixedHeight(50);
  title_bar_->SetTitleContent("Quillon", 9);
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

void MessageDialog::on_pushButton_clicked() { accept(); }

void MessageDialog::on_pushButton_2_clicked() { reject(); }

void ShowMessage(QWidget* parent, const QString& text) {
  MessageDialog dialog(parent);
  dialog.SetPicture(":/warnning.png");
  dialog.ResetControlsLayout(text);
  dialog.ShowOkButtonOnly();
  dialog.exec();
}

bool AskMessage(QWidget* parent, const QString& text) {
  MessageDialog dialog(parent);
  dialog.SetPicture(":/warnning.png");
  dialog.ResetControlsLayout(text);
  return dialog.exec() == QDialog::Accepted;
}
