#include "mainwindow.h"

#include <glog/logging.h>

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include "app/desktoppreview.h"
#include "app/displaylock.h"
#include "app/missingsoundmessage.h"
#include "app/recordfailuremessage.h"
#include "app/recordingcontroller.h"
#include "app/recordingsmodel.h"
#include "app/soundtracknames.h"
#include "app/windowutils.h"
#include "capture/monitors.h"
#include "capture/screenbackend.h"
#include "capture/windowlist.h"
#include "core/appsettings.h"
#include "core/utils.h"
#include "countdownwindow.h"
#include "customtitlebar.h"
#include "listviewitemdelegate.h"
#include "messagedialog.h"
#include "monitorpreviewdialog.h"
#include "recordingbar.h"
#include "regiondisplaydlg.h"
#include "regionrecorddialog.h"
#include "ui_mainwindow.h"
#include "widgetstyle.h"
#include "windowchooserdialog.h"

namespace {

// A recording neither starts nor goes on with less free space than this.
constexpr qint64 kMinFreeBytes = 0xA00000;  // 10 MiB
constexpr int kWatchIntervalMs = 500;
constexpr int kSidebarRecord = 0;

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : FramelessWindow(parent),
      ui_(std::make_unique<Ui::MainWindow>()),
      controller_(std::make_unique<RecordingController>()),
      trayIcon_(new QSystemTrayIcon(this)),
      regionOutline_(std::make_unique<RegionDisplayDlg>()) {
  ui_->setupUi(this);
  connect(controller_.get(), &RecordingController::started, this, &MainWindow::OnRecordingStarted);
  connect(controller_.get(), &RecordingController::startFailed, this, &MainWindow::OnStartFailed);
  connect(controller_.get(), &RecordingController::soundMissing, this, &MainWindow::OnSoundMissing);
  connect(controller_.get(), &RecordingController::finished, this, &MainWindow::OnRecordingFinished);
  connect(controller_.get(), &RecordingController::progressChanged, this, &MainWindow::onProgress);
  CenterOnCursorScreen();
  InitTitleBar();
  ui_->pushButton_stop->setEnabled(false);
  InitComboBoxes();
  InitSidebar();
  connect(ui_->comboBox_mode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &MainWindow::onCaptureModeChanged);
  connect(ui_->comboBox_audio, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &MainWindow::onAudioTypeChanged);
  connect(ui_->comboBox_img, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &MainWindow::onResoultionChanged);
  InitTray();
  InitRecordingBar();
  preview_ = new DesktopPreview(this);
  connect(preview_, &DesktopPreview::pictureReady, this,
          [this](const QImage& picture) { ui_->label_screenshot->setPixmap(QPixmap::fromImage(picture)); });
  UpdatePreview();
  InitSoundMeters();

  connect(&watchTimer_, &QTimer::timeout, this, &MainWindow::onTimer);
  watchTimer_.start(kWatchIntervalMs);

  comboStyle_.reset(WidgetStyleFactory::Instance().Create(0));
  if (comboStyle_) comboStyle_->ApplyToChildren(this);
  LoadMediaFiles();
  RegisterHotKeys();
  InitSessionEvents();
}

MainWindow::~MainWindow() {
  // The application normally finishes the recording before it quits; this
  // is the last chance for any other way out.
  controller_->disconnect(this);
  controller_->StopAndWait();
}

void MainWindow::CenterOnCursorScreen() {
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (screen == nullptr) return;
  QRect frame = geometry();
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
}

void MainWindow::InitTitleBar() {
  titleBar_ = new CustomTitleBar(this);
  titleBar_->move(0, 0);
  connect(titleBar_, &CustomTitleBar::signalButtonMinClicked, this, &MainWindow::onButtonMinClicked);
  connect(titleBar_, &CustomTitleBar::signalButtonRestoreClicked, this, &MainWindow::onButtonRestoreClicked);
  connect(titleBar_, &CustomTitleBar::signalButtonMaxClicked, this, &MainWindow::onButtonMaxClicked);
  connect(titleBar_, &CustomTitleBar::signalButtonSettingsClicked, this, &MainWindow::onButtonSettingsClicked);
  connect(titleBar_, &CustomTitleBar::signalButtonCloseClicked, this, &MainWindow::onButtonCloseClicked);
  connect(titleBar_, &CustomTitleBar::signalButtonHelpClicked, this, &MainWindow::onButtonHelpClicked);
  titleBar_->SetButtonType(3);
  titleBar_->setFixedWidth(width());
  titleBar_->SetTitleContent("Quillon", 12);
}

void MainWindow::InitComboBoxes() {
  ui_->comboBox_mode->addItem(tr("全屏"), FullScreen);
  ui_->comboBox_mode->addItem(tr("区域"), Region);
  // Only where this desktop can record a window (on Wayland: where the
  // portal offers windows).
  if (WindowCaptureAvailable()) ui_->comboBox_mode->addItem(tr("窗口"), WindowCapture);
  ui_->comboBox_audio->addItem(tr("系统声音"), 0);
  ui_->comboBox_audio->addItem(tr("麦克风"), 1);
  ui_->comboBox_audio->addItem(tr("麦和系统声音"), 2);
  ui_->comboBox_audio->addItem(tr("不录声音"), 3);
  ui_->comboBox_img->addItem(tr("原画"), 0);
  ui_->comboBox_img->addItem(tr("超清"), 1);
  ui_->comboBox_img->addItem(tr("高清"), 2);
  ui_->comboBox_img->addItem(tr("标清"), 3);
  AppSettings& settings = AppSettings::Instance();
  ui_->comboBox_audio->setCurrentIndex(static_cast<int>(settings.GetRecordAudio()));
  ui_->comboBox_img->setCurrentIndex(static_cast<int>(settings.GetRecordResolution()));
}

void MainWindow::InitSidebar() {
  auto* record = new QListWidgetItem(tr("录制"), ui_->listWidget_sidebar);
  record->setData(Qt::UserRole + 1, ":/category_record.png");
  record->setData(Qt::UserRole + 2, ":/category_record_selected.png");
  auto* list = new QListWidgetItem(tr("列表"), ui_->listWidget_sidebar);
  list->setData(Qt::UserRole + 1, ":/category_videolist.png");
  list->setData(Qt::UserRole + 2, ":/category_videolist_selected.png");
  ui_->listWidget_sidebar->setItemDelegate(new ListviewItemDelegate(this));
  ui_->listWidget_sidebar->setCurrentRow(kSidebarRecord);
}

void MainWindow::on_listWidget_sidebar_currentRowChanged(int currentRow) {
  ui_->listWidget_sidebar->viewport()->update();
  ui_->stackedWidget->setCurrentIndex(currentRow);
}

void MainWindow::on_pushButton_clicked() {
  const int mode = ui_->comboBox_mode->currentData().toInt();
  switch (controller_->State()) {
    case RecordingState::Idle:
      // A hot key pressed while the chooser or the region dialog of this
      // attempt is open must not begin a second one.
      if (starting_) return;
      starting_ = true;
      StartRecord(mode);
      starting_ = false;
      return;
    case RecordingState::Recording:
      pausedByLock_ = false;
      ui_->pushButton->setIcon(QIcon(":/record.png"));
      controller_->Pause();
      return;
    case RecordingState::Paused:
      pausedByLock_ = false;
      ui_->pushButton->setIcon(QIcon(":/pause.png"));
      controller_->Resume();
      return;
    case RecordingState::Starting:
    case RecordingState::Stopping:
      return;  // the click before is still being carried out
  }
}

void MainWindow::StartRecord(int mode) {
  // A name being typed goes to its file before anything else happens.
  CommitRename();
  stopMessage_.clear();
  RecordOptions options;
  outputPath_ = MakeOutputPath();
  if (outputPath_.isEmpty()) {
    ShowMessage(this, tr("文件存储路径不存在！"));
    return;
  }
  spaceUnknownLogged_ = false;
  if (!HasEnoughSpace()) {
    ShowMessage(this, tr("磁盘空间不足10M，请清理磁盘!"));
    return;
  }
  options.outputPath = outputPath_.toStdString();
  windowRect_ = QRect();
  if (mode == WindowCapture) {
    if (!ChooseWindow(&options)) return;
  } else if (!ChooseMonitor(&options.monitor)) {
    return;
  }
  barMode_ = mode;
  barMonitor_ = options.monitor;
  if (mode == Region) {
    QRect region;
    if (!ChooseRegion(&region)) {
      LOG(INFO) << "user cancels recording";
      return;
    }
    options.mode = Region;
    // The selection's size is right - left (even); the capture takes the
    // pixels from left up to, not including, right.
    options.region = {region.left(), region.top(), region.right(), region.bottom()};
  }
  if (AppSettings::Instance().GetCountdownSeconds() > 0) {
    if (!CountDown(RecordedArea(options))) {
      LOG(INFO) << "user cancels recording";
      regionOutline_->hide();
      return;
    }
    // Named after the moment the recording begins, after the count.
    const QString path = MakeOutputPath();
    if (!path.isEmpty()) outputPath_ = path;
    options.outputPath = outputPath_.toStdString();
  }
  // The settings are read here; the rest goes on off the GUI thread and
  // ends in OnRecordingStarted or OnStartFailed (after OnSoundMissing when
  // sound is missing).
  RecordSettings settings = RecordSettings::FromStore();
  settings.trackNames = TranslatedSoundTrackNames();
  controller_->Start(options, settings);
}

// Before anything is recorded: go on without the missing sound, or not.
void MainWindow::OnSoundMissing(MissingSound missing, unsigned recordAudio) {
  if (AskMessage(this, MissingSoundMessage(missing, recordAudio))) {
    controller_->ContinueStart();
  } else {
    controller_->CancelStart();
  }
}

void MainWindow::OnStartFailed(RecordFailure reason) {
  regionOutline_->hide();
  // Declining the system's screen-sharing question is the user's choice,
  // not a failure.
  if (reason == RecordFailure::Cancelled) {
    LOG(INFO) << "user cancels recording";
    return;
  }
  ShowMessage(nullptr, RecordFailureMessage(reason));
}

bool MainWindow::ChooseMonitor(MonitorHandle* monitor) {
  // The monitor list and the chooser's pictures come from the display on
  // this thread; no preview grab may run meanwhile.
  std::lock_guard<std::mutex> display(DisplayWorkLock());
  const std::vector<MonitorInfo> monitors = EnumMonitors();
  if (monitors.empty()) {
    ShowMessage(this, tr("找不到显示屏幕"));
    LOG(ERROR) << "can't find monitor";
    return false;
  }
  if (monitors.size() == 1) {
    *monitor = monitors.front().handle;
    return true;
  }
  MonitorPreviewDialog chooser;
  if (chooser.exec() != QDialog::Accepted) return false;
  *monitor = chooser.GetSelectedMonitor();
  return !monitor->IsNull();
}

bool MainWindow::ChooseWindow(RecordOptions* options) {
  options->mode = WindowCapture;
  if (ResolveScreenBackend() == ScreenBackend::Portal) {
    // The portal's own dialog asks for the window when the recording
    // starts; cancelling it ends the start as a declined screen share.
    const std::vector<MonitorInfo> monitors = EnumMonitors();
    if (!monitors.empty()) options->monitor = monitors.front().handle;
    return true;
  }
  // The window list and the chooser's pictures come from the display on
  // this thread; no preview grab may run meanwhile.
  std::unique_lock<std::mutex> display(DisplayWorkLock());
  WindowChooserDialog chooser;
  if (chooser.WindowCount() == 0) {
    display.unlock();
    ShowMessage(this, tr("没有可录制的窗口"));
    LOG(ERROR) << "no window to record";
    return false;
  }
  if (chooser.exec() != QDialog::Accepted) {
    LOG(INFO) << "user cancels recording";
    return false;
  }
  const TopLevelWindow window = chooser.SelectedWindow();
  if (window.handle.IsNull()) return false;
  LOG(INFO) << "records window " << window.handle.id;
  options->window = window.handle;
  const ScreenRect& w = window.rect;
  windowRect_ = QRect(QPoint(w.left, w.top), QPoint(w.right - 1, w.bottom - 1));
  // The monitor that shows most of the window, for the recording bar.
  int best = -1;
  for (const MonitorInfo& monitor : EnumMonitors()) {
    const ScreenRect& r = monitor.rect;
    const QRect shared = windowRect_.intersected(QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)));
    const int area = shared.isEmpty() ? 0 : shared.width() * shared.height();
    if (area > best) {
      best = area;
      options->monitor = monitor.handle;
    }
  }
  return true;
}

bool MainWindow::ChooseRegion(QRect* region) {
  RegionRecordDialog dialog;
  if (dialog.exec() != QDialog::Accepted) return false;
  *region = dialog.GetSelectedRect();
  regionOutline_->SetRegion(*region);
  regionOutline_->show();
  return true;
}

QRect MainWindow::RecordedArea(const RecordOptions& options) const {
  if (options.mode == Region) {
    const ScreenRect& r = options.region;
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
  }
  if (options.mode == WindowCapture && !windowRect_.isEmpty()) return windowRect_;
  for (const MonitorInfo& monitor : EnumMonitors()) {
    if (monitor.handle == options.monitor) {
      const ScreenRect& r = monitor.rect;
      return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
    }
  }
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? QRect(screen->geometry().topLeft(), screen->geometry().size() * screen->devicePixelRatio())
                : QRect();
}

bool MainWindow::CountDown(const QRect& area) {
  CountdownWindow countdown(area, AppSettings::Instance().GetCountdownSeconds());
  countdown_ = &countdown;
  // The stop button (like the stop hot key) cancels the count.
  ui_->pushButton_stop->setEnabled(true);
  ShowRecordingState();
  const bool ran_out = countdown.Run();
  countdown_ = nullptr;
  ui_->pushButton_stop->setEnabled(false);
  ShowRecordingState();
  return ran_out;
}

void MainWindow::OnRecordingStarted() {
  ui_->pushButton->setIcon(QIcon(":/pause.png"));
  if (AppSettings::Instance().GetHideWhenRecord()) showMinimized();
  ui_->pushButton_stop->setEnabled(true);
  ShowRecordingBar();
}

void MainWindow::on_pushButton_stop_clicked() { StopRecord(); }

void MainWindow::StopRecord() {
  if (countdown_ != nullptr) {
    countdown_->Cancel();
    return;
  }
  const RecordingState state = controller_->State();
  if (state == RecordingState::Idle || state == RecordingState::Stopping) return;
  LOG(INFO) << "Stop recording";
  pausedByLock_ = false;
  ui_->pushButton->setIcon(QIcon(":/record.png"));
  ui_->pushButton_stop->setEnabled(false);
  // The file is finished off the GUI thread; OnRecordingFinished follows.
  controller_->Stop();
}

// The recording's file is finished, after a stop or a failure.
void MainWindow::OnRecordingFinished(const QString& path, RecordFailure failure) {
  LOG(INFO) << "recording finished: " << path.toStdString();
  pausedByLock_ = false;
  ui_->pushButton->setIcon(QIcon(":/record.png"));
  if (regionOutline_->isVisible()) regionOutline_->hide();
  ui_->pushButton_stop->setEnabled(false);
  showNormal();
  BringToFront(this);
  // Stopped before anything was recorded: no file was left to list.
  if (!path.isEmpty()) ShowNewRecording(path);
  ShowProgress(RecordingProgress());
  const QString stop_message = stopMessage_;
  stopMessage_.clear();
  if (!stop_message.isEmpty()) ShowMessage(this, stop_message);
  if (failure != RecordFailure::None) ShowMessage(this, RecordFailureMessage(failure));
}

void MainWindow::onProgress(const RecordingProgress& progress) { ShowProgress(progress); }

// The state shown comes from the controller; the progress given is shown
// as it is (a finished recording shows zero).
void MainWindow::ShowProgress(const RecordingProgress& progress) {
  ui_->label_duration->setText(RecordingsModel::DurationText(progress.elapsedSeconds));
  const RecordingState state = controller_->State();
  const bool running = state == RecordingState::Recording || state == RecordingState::Paused;
  ui_->label_size->setText(running ? RecordingsModel::SizeText(progress.fileBytes) : QString());
  if (recordingBar_) recordingBar_->ShowElapsed(progress.elapsedSeconds);
  ShowRecordingState();
}

void MainWindow::onTimer() {
  const RecordingState state = controller_->State();
  if (state == RecordingState::Recording || state == RecordingState::Paused) {
    if (HasEnoughSpace()) return;
    // Said once the file is finished and the window is back in front
    // (OnRecordingFinished), not now: the box would be shown over a window
    // that may be minimised, and the finish would raise that window over it.
    stopMessage_ = tr("磁盘不足10M，停止录制");
    StopRecord();
    return;
  }
  if (state != RecordingState::Idle) return;
  // Nobody sees the preview of a hidden or minimised window; while a dialog
  // is up (the screen chooser grabs screens itself) it waits too.
  if (!isVisible() || isMinimized() || QApplication::activeModalWidget() != nullptr) return;
  // The preview is in the recording when the window is: it must not
  // show the countdown's digits.
  if (countdown_ != nullptr) return;
  if (ui_->listWidget_sidebar->currentRow() == kSidebarRecord) UpdatePreview();
}

// The whole desktop, scaled to the label; grabbed off the GUI thread.
void MainWindow::UpdatePreview() { preview_->Request(ui_->label_screenshot->size()); }

QString MainWindow::MakeOutputPath() const {
  const QString folder = AppSettings::Instance().GetFileSavePath();
  if (folder.isEmpty() || !EnsureDirectory(QDir::toNativeSeparators(folder).toStdString())) {
    return QString();
  }
  // Two starts within one second must not write over the first recording.
  const QString stem = folder + "/" + QDateTime::currentDateTime().toString("yyyyMMdd_hhmmss");
  QString path = stem + ".mp4";
  for (int n = 1; QFileInfo::exists(path); ++n) path = QString("%1_%2.mp4").arg(stem).arg(n);
  return path;
}

bool MainWindow::HasEnoughSpace() {
  if (outputPath_.isEmpty()) return false;
  // The storage that holds the save folder, as the user may write to it.
  const QString folder = QFileInfo(outputPath_).absolutePath();
  const int64_t available = AvailableBytes(folder.toStdString());
  if (available >= 0) return available >= kMinFreeBytes;
  if (!spaceUnknownLogged_) {
    LOG(ERROR) << "free space of " << folder.toStdString() << " cannot be read, it is not watched";
    spaceUnknownLogged_ = true;
  }
  return true;
}

void MainWindow::onCaptureModeChanged(int index) { (void)index; }

void MainWindow::onAudioTypeChanged(int index) {
  (void)index;
  AppSettings::Instance().SetRecordAudio(ui_->comboBox_audio->currentData().toUInt());
  if (levelMonitor_ != nullptr) ShowSoundMeters();
}

void MainWindow::onResoultionChanged(int index) {
  (void)index;
  AppSettings::Instance().SetRecordResolution(ui_->comboBox_img->currentData().toUInt());
}
