#include "windowchooserdialog.h"

#include <glog/logging.h>

#include <QGuiApplication>
#include <QImage>
#include <QListWidgetItem>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QWindow>

#include "customtitlebar.h"
#include "monitorlistviewitemdelegate.h"
#include "ui_monitorpreviewdialog.h"

namespace {

const QSize kPreviewSize(160, 90);
const int kButtonWidth = 120;
// Around a picture that does not fill the tile's shape.
const QColor kPreviewBackground(0xE4, 0xE4, 0xE4);

const char kDialogStyleSheet[] =
    "QPushButton#pushButton,#pushButton_2 {color:black; border: 1px solid #C9C9C9; "
    "border-radius:5px; }"
    "QPushButton:hover { background:#F6F6F6 }"
    "QPushButton:pressed {background:#46D4A6;color:white }";

// The window's own content scaled into the preview with its shape kept,
// centred; the empty preview when it cannot be taken.
QPixmap WindowPreview(WindowHandle window) {
  QPixmap preview(kPreviewSize);
  preview.fill(kPreviewBackground);
  const StillImage still = CaptureWindowImage(window);
  if (still.IsNull()) {
    LOG(INFO) << "no picture of window " << window.id;
    return preview;
  }
  const QImage image(still.pixels.data(), still.width, still.height, still.width * 4, QImage::Format_RGB32);
  const QImage scaled = image.scaled(kPreviewSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QPainter painter(&preview);
  painter.drawImage((kPreviewSize.width() - scaled.width()) / 2, (kPreviewSize.height() - scaled.height()) / 2,
                    scaled);
  return preview;
}

}  // namespace

bool IsOwnWindow(WindowHandle window) {
  for (QWindow* own : QGuiApplication::allWindows()) {
    // A window without a native one yet is not on the desktop (winId would
    // make one).
    if (own->handle() != nullptr && static_cast<uint64_t>(own->winId()) == window.id) return true;
  }
  return false;
}

WindowChooserDialog::WindowChooserDialog(QWidget* parent)
    : FramelessDialog(parent), ui_(std::make_unique<Ui::MonitorPreviewDialog>()) {
  for (const TopLevelWindow& window : ListTopLevelWindows()) {
    if (!IsOwnWindow(window.handle)) windows_.push_back(window);
  }
  ui_->setupUi(this);
  setWindowTitle(tr("请选择窗口"));
  connect(ui_->pushButton, &QPushButton::clicked, this, &WindowChooserDialog::Accept);
  connect(ui_->pushButton_2, &QPushButton::clicked, this, &WindowChooserDialog::reject);

  InitTitleBar();
  setStyleSheet(kDialogStyleSheet);
  ui_->pushButton->setFixedWidth(kButtonWidth);
  ui_->pushButton_2->setFixedWidth(kButtonWidth);

  InitListWidget();
  for (int i = 0; i < WindowCount(); ++i) AddWindowItem(i);
  connect(ui_->listWidget, &QListWidget::itemSelectionChanged, this, &WindowChooserDialog::UpdateOkButton);
  connect(ui_->listWidget, &QListWidget::itemDoubleClicked, this, &WindowChooserDialog::Accept);
  ui_->listWidget->setCurrentRow(0);
  UpdateOkButton();
  LOG(INFO) << "window chooser offers " << windows_.size() << " windows";
}

WindowChooserDialog::~WindowChooserDialog() = default;

TopLevelWindow WindowChooserDialog::SelectedWindow() const {
  const QList<QListWidgetItem*> selected = ui_->listWidget->selectedItems();
  if (selected.isEmpty()) return TopLevelWindow{};
  const int index = selected.first()->data(kWindowIndexRole).toInt();
  if (index < 0 || index >= WindowCount()) return TopLevelWindow{};
  return windows_[static_cast<size_t>(index)];
}

void WindowChooserDialog::InitTitleBar() {
  titleBar_ = new CustomTitleBar(this);
  titleBar_->move(0, 0);
  titleBar_->SetButtonType(4);
  connect(titleBar_, &CustomTitleBar::signalButtonCloseClicked, this, &WindowChooserDialog::reject);
  titleBar_->setFixedWidth(width());
  titleBar_->setFixedHeight(50);
  titleBar_->SetTitleContent(tr("选择窗口"), 9);
}

void WindowChooserDialog::InitListWidget() {
  delegate_ = MonitorListviewItemDelegate::ShowAsTiles(ui_->listWidget, this);
  ui_->listWidget->setResizeMode(QListView::Adjust);
}

void WindowChooserDialog::AddWindowItem(int index) {
  const TopLevelWindow& window = windows_[static_cast<size_t>(index)];
  const QString title = QString::fromStdString(window.title);
  auto* item = new QListWidgetItem();
  item->setData(Qt::DisplayRole, title);
  item->setData(Qt::ToolTipRole, title);
  item->setData(MonitorListviewItemDelegate::kMonitorPreviewRole, WindowPreview(window.handle));
  item->setData(kWindowIndexRole, index);
  ui_->listWidget->addItem(item);
}

void WindowChooserDialog::UpdateOkButton() {
  ui_->pushButton->setEnabled(!ui_->listWidget->selectedItems().isEmpty());
}

void WindowChooserDialog::Accept() {
  if (ui_->listWidget->selectedItems().isEmpty()) return;
  accept();
}
