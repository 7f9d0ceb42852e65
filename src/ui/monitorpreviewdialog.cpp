#include "monitorpreviewdialog.h"

#include <glog/logging.h>

#include <QImage>
#include <QListWidgetItem>
#include <QPixmap>
#include <QPushButton>

#include "capture/capturerfactory.h"
#include "core/utils.h"
#include "customtitlebar.h"
#include "monitorlistviewitemdelegate.h"
#include "ui_monitorpreviewdialog.h"

namespace {

const QSize kPreviewSize(160, 90);
const int kButtonWidth = 120;

const char kDialogStyleSheet[] =
    "QPushButton#pushButton,#pushButton_2 {color:black; border: 1px solid #C9C9C9; "
    "border-radius:5px; }"
    "QPushButton:hover { background:#F6F6F6 }"
    "QPushButton:pressed {background:#46D4A6;color:white }";

void RegisterMonitorHandleType() {
  static const int type_id = qRegisterMetaType<MonitorHandle>();
  (void)type_id;
}

// A screenshot of the monitor, scaled to the preview size; null when the
// grab fails.
QPixmap GrabPreview(MonitorHandle monitor) {
  const StillImage still = CreateScreenCapturer()->CaptureImage(monitor);
  if (still.IsNull()) {
    LOG(ERROR) << "capture image of monitor failed";
    return QPixmap();
  }
  const QImage image(still.pixels.data(), still.width, still.height, still.width * 4, QImage::Format_ARGB32);
  const QPixmap picture = QPixmap::fromImage(image);
  return picture.scaled(kPreviewSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

}  // namespace

MonitorPreviewDialog::MonitorPreviewDialog(QWidget* parent)
    : FramelessDialog(parent), ui_(std::make_unique<Ui::MonitorPreviewDialog>()) {
  RegisterMonitorHandleType();
  monitors_ = EnumMonitors();

  ui_->setupUi(this);
  connect(ui_->pushButton, &QPushButton::clicked, this,
          &MonitorPreviewDialog::on_pushButton_clicked);
  connect(ui_->pushButton_2, &QPushButton::clicked, this,
          &MonitorPreviewDialog::on_pushButton_2_clicked);

  InitTitleBar();
  setStyleSheet(kDialogStyleSheet);
  ui_->pushButton->setFixedWidth(kButtonWidth);
  ui_->pushButton_2->setFixedWidth(kButtonWidth);

  InitListWidget();
  for (const MonitorInfo& monitor : monitors_) AddMonitorItem(monitor);
  // "确定" is only offered while a tile is selected: without one there is
  // no monitor to record.
  connect(ui_->listWidget, &QListWidget::itemSelectionChanged, this,
          &MonitorPreviewDialog::UpdateOkButton);
  ui_->listWidget->setCurrentRow(0);
  UpdateOkButton();
}

MonitorPreviewDialog::~MonitorPreviewDialog() = default;

MonitorHandle MonitorPreviewDialog::GetSelectedMonitor() const {
  const QList<QListWidgetItem*> selected = ui_->listWidget->selectedItems();
  if (selected.isEmpty()) return MonitorHandle{};
  const QVariant value = selected.first()->data(MonitorListviewItemDelegate::kMonitorHandleRole);
  if (!value.canConvert<MonitorHandle>()) return MonitorHandle{};
  return value.value<MonitorHandle>();
}

void MonitorPreviewDialog::InitTitleBar() {
  titleBar_ = new CustomTitleBar(this);
  titleBar_->move(0, 0);
  titleBar_->SetButtonType(4);
  connect(titleBar_, &CustomTitleBar::signalButtonCloseClicked, this, &MonitorPreviewDialog::onButtonCloseClicked);
  titleBar_->setFixedWidth(width());
  titleBar_->setFixedHeight(50);
  titleBar_->SetTitleContent(tr("选择显示器"), 9);
}

void MonitorPreviewDialog::InitListWidget() {
  delegate_ = MonitorListviewItemDelegate::ShowAsTiles(ui_->listWidget, this);
}

bool MonitorPreviewDialog::AddMonitorItem(const MonitorInfo& monitor) {
  const QString name = QString::fromStdString(WideToUtf8(monitor.deviceName));
  const QPixmap preview = GrabPreview(monitor.handle);
  if (preview.isNull()) return false;
  auto* item = new QListWidgetItem();
  item->setData(Qt::DisplayRole, name);
  item->setData(MonitorListviewItemDelegate::kMonitorPreviewRole, preview);
  item->setData(MonitorListviewItemDelegate::kMonitorHandleRole, QVariant::fromValue(monitor.handle));
  ui_->listWidget->addItem(item);
  return true;
}

void MonitorPreviewDialog::UpdateOkButton() {
  ui_->pushButton->setEnabled(!ui_->listWidget->selectedItems().isEmpty());
}

void MonitorPreviewDialog::on_pushButton_clicked() {
  if (ui_->listWidget->selectedItems().isEmpty()) return;
  accept();
}

void MonitorPreviewDialog::on_pushButton_2_clicked() { reject(); }

void MonitorPreviewDialog::onButtonCloseClicked() { reject(); }
