/*
 * Fills the settings pages from AppSettings, lets the user edit them, and writes everything back
 * only when the choices are confirmed. The constructor builds the pages in sequence; until OnOk
 * runs, edits live in the widgets, or in watermarkFont_ and watermarkColor_ for the two values
 * that no widget holds. The two hot-key rows share one code path: HotKeyRefusal checks what a row
 * shows against both rows' combinations and then against the system. OnOk repeats that check, and
 * either turns to the hot-key page or calls StoreAll and accepts. StoreAll also has the main
 * window register changed hot keys and reload the list when the folder changed.
 */
#include "settingsdialog.h"

#include <glog/logging.h>

#include <algorithm>

#include <QColorDialog>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QUrl>
#include <iterator>

#include "app/fontchooser.h"
#include "app/globalhotkey.h"
#include "app/windowutils.h"
#include "capture/screenbackend.h"
#include "customtitlebar.h"
#include "mainwindow.h"
#include "mediafilesreloadevent.h"
#include "settingsdlgitemdelegate.h"
#include "ui_settingsdialog.h"
#include "widgetstyle.h"

namespace {

// What the about page tells about the product.
const char kVersionString[] = "1.0.0.062600";
const char kContactEmail[] = "support@quillon.example";
// "邮箱:" and five spaces before the address.
const char kContactLinePrefix[] = QT_TRANSLATE_NOOP("SettingsDialog", "邮箱:     ");

// Only marked for translation here; tr() looks the text up when the dialog is built, since a
// constant is set before a translator can be installed.
const char kTitle[] = QT_TRANSLATE_NOOP("SettingsDialog", "设置");
const int kTitleBarHeight = 50;
const int kTitlePointSize = 9;
// Button type of the title bar: the close button only.
const int kCloseButtonOnly = 4;

// In the order of the stacked widget's pages: a clicked row's number is used directly as the page
// index. Reordering the names means reordering the pages and adjusting kHotKeyPage.
const char* const kPageNames[] = {
    QT_TRANSLATE_NOOP("SettingsDialog", "通用"), QT_TRANSLATE_NOOP("SettingsDialog", "录制"),
    QT_TRANSLATE_NOOP("SettingsDialog", "水印"), QT_TRANSLATE_NOOP("SettingsDialog", "快捷键"),
    QT_TRANSLATE_NOOP("SettingsDialog", "关于")};

// One entry of the frame-rate box. The text must equal the number as printed with up to six
// significant digits plus "fps", because InitRecordPage finds the stored rate by that text.
struct FrameRateItem {
  const char* text;
  double fps;
  bool fractional;
};

const FrameRateItem kFrameRates[] = {
    {"5fps", 5, false},   {"10fps", 10, false}, {"20fps", 20, false},
    {"23.976fps", 23.976, true}, {"24fps", 24, false}, {"25fps", 25, false},
    {"29.97fps", 29.97, true},   {"30fps", 30, false}, {"60fps", 60, false},
};
const int kAudioBitrates[] = {64, 128, 192, 256, 320};
const int kSampleRates[] = {8000, 11025, 22050, 44100, 48000};

// A modifier as the box shows it, with its Qt flag as a plain int, so that it can be combined with
// a key code by a bitwise or.
struct ModifierItem {
  const char* text;
  int modifier;
};

const ModifierItem kModifiers[] = {
    {"CTRL", Qt::ControlModifier},
    {"SHIFT", Qt::ShiftModifier},
    {"ALT", Qt::AltModifier},
};

// The row of buttons at the bottom right, clear of every page's controls.
const QRect kOkButtonGeometry(486, 398, 74, 32);
// The OK button ends at 486 + 74 = 560, which leaves a gap of 6 pixels before this one; it ends at
// 566 + 74 = 640.
const QRect kCancelButtonGeometry(566, 398, 74, 32);
// Index of the hot-key page, counted from 0 in kPageNames; OnOk turns to it when a combination is
// refused.
const int kHotKeyPage = 3;

void FillFrameRates(QComboBox* combo) {
  for (const FrameRateItem& item : kFrameRates) {
    combo->addItem(item.text, item.fractional ? QVariant(item.fps)
                                              : QVariant(static_cast<int>(item.fps)));
  }
}

// The unit is part of the text only; the item's data is the bare number, so 64 shows as "64kbps"
// and is stored as 64. A later SelectText has to append the same unit to find the item.
void FillNumbers(QComboBox* combo, const int* values, int count, const char* unit) {
  for (int i = 0; i < count; ++i) combo->addItem(QString::number(values[i]) + unit, values[i]);
}

void FillModifiers(QComboBox* combo) {
  for (const ModifierItem& item : kModifiers) combo->addItem(item.text, item.modifier);
}

// "0" ... "9", then "A" ... "Z"; each item carries the key code of its
// character, which is also its Qt key code.
void FillKeys(QComboBox* combo) {
  for (int key = Qt::Key_0; key <= Qt::Key_9; ++key) combo->addItem(QString(QChar(key)), key);
  for (int key = Qt::Key_A; key <= Qt::Key_Z; ++key) combo->addItem(QString(QChar(key)), key);
}

// Selects the item with exactly this text; without one the selection stays.
void SelectText(QComboBox* combo, const QString& text) {
  const int index = combo->findText(text);
  if (index >= 0) combo->setCurrentIndex(index);
}

// Matches one single modifier. A combination such as Ctrl with Shift equals no entry and gives an
// empty text, which SelectText finds nowhere, so the box keeps its selection.
QString ModifierText(int modifier) {
  for (const ModifierItem& item : kModifiers) {
    if (item.modifier == modifier) return item.text;
  }
  return QString();
}

// Covers the same two ranges as FillKeys; the two must change together, or a key that can be
// chosen could not be shown again when the dialog next opens.
QString KeyText(int key) {
  if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) {
    return QString(QChar(key));
  }
  return QString();
}

// Gives 0 when the box has no current item, since an invalid QVariant converts to 0.
int CurrentInt(const QComboBox* combo) { return combo->currentData().toInt(); }

// Whether the system lets this program have the combination now; a
// successful test registration is released at once.
bool CanRegister(int modifiers, int key) {
  // Modifier flags and key codes use separate bits, so the or loses nothing: Ctrl (0x04000000) and
  // A (0x41) make 0x04000041.
  const QKeySequence sequence(modifiers | key);
  if (!GlobalHotKey::RegisterShortcut(sequence)) return false;
  GlobalHotKey::UnregisterShortcut(sequence);
  return true;
}

}  // namespace

SettingsDialog::SettingsDialog(QWidget* parent)
    : FramelessDialog(parent), ui_(std::make_unique<Ui::SettingsDialog>()) {
  ui_->setupUi(this);
  connect(ui_->listView, &QListView::clicked, this, &SettingsDialog::on_listView_clicked);
  connect(ui_->pushButton, &QPushButton::clicked, this, &SettingsDialog::on_pushButton_clicked);
  connect(ui_->pushButton_2, &QPushButton::clicked, this, &SettingsDialog::on_pushButton_2_clicked);
  connect(ui_->pushButton_3, &QPushButton::clicked, this, &SettingsDialog::on_pushButton_3_clicked);
  connect(ui_->pushButton_4, &QPushButton::clicked, this, &SettingsDialog::on_pushButton_4_clicked);

  InitTitleBar();
  InitPageList();
  InitGeneralPage();
  InitRecordPage();
  InitHotKeyPage();
  InitAboutPage();
  InitButtons();
  // Comes last because it styles okButton_ and cancelButton_, which InitButtons creates.
  ApplyStyles();
}

SettingsDialog::~SettingsDialog() = default;

bool SettingsDialog::eventFilter(QObject* watched, QEvent* event) {
  return FramelessDialog::eventFilter(watched, event);
}

void SettingsDialog::paintEvent(QPaintEvent* event) { FramelessDialog::paintEvent(event); }

// Leaves the event accepted, so the window closes without storing anything; only OnOk stores.
void SettingsDialog::closeEvent(QCloseEvent*) {}

void SettingsDialog::InitButtons() {
  okButton_ = new QPushButton(tr("确定"), this);
  okButton_->setObjectName("pushButton_ok");
  okButton_->setGeometry(kOkButtonGeometry);
  cancelButton_ = new QPushButton(tr("取消"), this);
  cancelButton_->setObjectName("pushButton_cancel");
  cancelButton_->setGeometry(kCancelButtonGeometry);
  for (QPushButton* button : {okButton_, cancelButton_}) {
    button->setCursor(Qt::PointingHandCursor);
    // Keeps Enter, typed in one of the text fields, from pressing either button.
    button->setAutoDefault(false);
    button->raise();
  }
  connect(okButton_, &QPushButton::clicked, this, &SettingsDialog::OnOk);
  connect(cancelButton_, &QPushButton::clicked, this, &SettingsDialog::reject);
}

void SettingsDialog::InitTitleBar() {
  titleBar_ = new CustomTitleBar(this);
  titleBar_->move(0, 0);
  connect(titleBar_, &CustomTitleBar::signalButtonCloseClicked, this, &SettingsDialog::onButtonCloseClicked);
  titleBar_->SetButtonType(kCloseButtonOnly);
  // Takes the width that setupUi gave the dialog; being fixed, it does not follow a later change
  // of size.
  titleBar_->setFixedWidth(width());
  titleBar_->setFixedHeight(kTitleBarHeight);
  titleBar_->SetTitleContent(tr(kTitle), kTitlePointSize);
}

void SettingsDialog::InitPageList() {
  pageModel_ = new QStandardItemModel(this);
  for (const char* name : kPageNames) pageModel_->appendRow(new QStandardItem(tr(name)));
  delegate_ = new SettingsDlgItemDelegate(this);
  ui_->listView->setModel(pageModel_);
  ui_->listView->setItemDelegate(delegate_);
  // Setting the current row from code does not emit clicked, so the matching page is chosen
  // separately on the next line.
  ui_->listView->setCurrentIndex(pageModel_->index(0, 0));
  ui_->stackedWidget->setCurrentIndex(0);
}

void SettingsDialog::InitGeneralPage() {
  AppSettings& settings = AppSettings::Instance();
  ui_->checkBox->setChecked(settings.GetHideWhenRecord());
  ui_->checkBox_2->setChecked(settings.GetRecordMouse());
  ui_->checkBox_recordbar->setChecked(settings.GetShowRecordingBar());
  ui_->checkBox_highlightpointer->setChecked(settings.GetHighlightPointer());
  ui_->checkBox_showclicks->setChecked(settings.GetShowClicks());
  // The portal's stream says where the pointer is, but not which buttons
  // are down: its recordings can show no clicks.
  if (ResolveScreenBackend() == ScreenBackend::Portal) {
    // A disabled box keeps its check mark, so StoreAll writes the stored choice back unchanged and
    // it still holds under another backend.
    ui_->checkBox_showclicks->setEnabled(false);
    ui_->checkBox_showclicks->setToolTip(tr("桌面门户不告知鼠标按键，无法显示点击"));
  }
  // One setting shown by two buttons that are set to opposite values; StoreAll reads only the
  // first.
  const bool hide_when_close = settings.GetHideWhenClose();
  ui_->radioButton->setChecked(hide_when_close);
  ui_->radioButton_2->setChecked(!hide_when_close);
  // The languages by their own names.
  ui_->comboBox_language->addItem(tr("跟随系统"), FollowSystem);
  ui_->comboBox_language->addItem(QStringLiteral("中文"), Chinese);
  ui_->comboBox_language->addItem(QStringLiteral("English"), English);
  ui_->comboBox_language->setCurrentIndex(ui_->comboBox_language->findData(settings.GetUiLanguage()));
}

void SettingsDialog::InitRecordPage() {
  AppSettings& settings = AppSettings::Instance();
  FillFrameRates(ui_->comboBox);
  // The 'g' format drops trailing zeros, so 30.0 becomes "30fps" and 29.97 becomes "29.97fps",
  // exactly as in kFrameRates.
  SelectText(ui_->comboBox, QString::number(settings.GetVideoFrameRate(), 'g', 6) + "fps");
  FillNumbers(ui_->comboBox_2, kAudioBitrates, static_cast<int>(std::size(kAudioBitrates)), "kbps");
  SelectText(ui_->comboBox_2, QString::number(settings.GetAudioBitrate()) + "kbps");
  FillNumbers(ui_->comboBox_3, kSampleRates, static_cast<int>(std::size(kSampleRates)), "Hz");
  SelectText(ui_->comboBox_3, QString::number(settings.GetAudioFrequency()) + "Hz");
  ui_->checkBox_variableframerate->setChecked(settings.GetVariableFrameRate());
  ui_->checkBox_separatetracks->setChecked(settings.GetSeparateTracks());
  ui_->comboBox_countdown->addItem(tr("关闭"), 0);
  ui_->comboBox_countdown->addItem(tr("3 秒"), 3);
  ui_->comboBox_countdown->addItem(tr("5 秒"), 5);
  // findData gives -1 for a number of seconds that is not offered; the lower limit of 0 turns that
  // into the first item, no countdown. A stored 5 gives index 2.
  ui_->comboBox_countdown->setCurrentIndex(
      std::max(0, ui_->comboBox_countdown->findData(settings.GetCountdownSeconds())));

  ui_->lineEdit->setText(settings.GetFileSavePath());
  ui_->lineEdit_textwatermark->setText(settings.GetWatermarkText());
  // Working copies: the font and colour buttons change these, and the settings get them only in
  // StoreAll.
  watermarkFont_ = settings.GetWatermarkFont();
  watermarkColor_ = settings.GetWatermarkColor();
}

void SettingsDialog::InitHotKeyPage() {
  AppSettings& settings = AppSettings::Instance();
  // Ties each row's widgets to the AppSettings setter for its hot key, so that loading, checking
  // and storing are written once for both rows. The empty last member is filled by LoadHotKeyRow.
  startPauseRow_ = {
      ui_->comboBox_5, ui_->comboBox_6, ui_->label_11, ui_->label_7, &AppSettings::SetStartPauseHotKey, {}};
  stopRow_ = {ui_->comboBox_7, ui_->comboBox_8, ui_->label_12, ui_->label_9, &AppSettings::SetStopHotKey, {}};
  LoadHotKeyRow(&startPauseRow_, settings.GetStartPauseHotKey());
  LoadHotKeyRow(&stopRow_, settings.GetStopHotKey());

  // Connected after the values are set, so that loading tests nothing.
  const auto changed = QOverload<int>::of(&QComboBox::currentIndexChanged);
  connect(ui_->comboBox_5, changed, this, &SettingsDialog::on_StartPauseHotKeyChanged);
  connect(ui_->comboBox_6, changed, this, &SettingsDialog::on_StartPauseHotKeyChanged);
  connect(ui_->comboBox_7, changed, this, &SettingsDialog::on_StopHotKeyChanged);
  connect(ui_->comboBox_8, changed, this, &SettingsDialog::on_StopHotKeyChanged);
}

void SettingsDialog::LoadHotKeyRow(HotKeyRow* row, const HotKeySetting& stored) {
  FillModifiers(row->modifier);
  FillKeys(row->key);
  // Remembers the combination that was stored when the dialog opened. HotKeyRefusal lets a row
  // return to it without a test, and StoreAll compares with it to see whether anything changed.
  row->in_force = stored;
  if (stored.modifiers != 0 && stored.key != Qt::Key_unknown) {
    SelectText(row->modifier, ModifierText(stored.modifiers));
    SelectText(row->key, KeyText(stored.key));
  }
}

void SettingsDialog::InitAboutPage() {
  ui_->label_version->setText(kVersionString);
  ui_->label_13->setText(tr(kContactLinePrefix) + kContactEmail);
}

void SettingsDialog::ApplyStyles() {
  WidgetStyleFactory& factory = WidgetStyleFactory::Instance();
  comboBoxStyle_.reset(factory.Create(WidgetStyleFactory::kComboBox));
  pushButtonStyle_.reset(factory.Create(WidgetStyleFactory::kPushButton));
  lineEditStyle_.reset(factory.Create(WidgetStyleFactory::kLineEdit));
  checkBoxStyle_.reset(factory.Create(WidgetStyleFactory::kCheckBox));
  radioButtonStyle_.reset(factory.Create(WidgetStyleFactory::kRadioButton));

  comboBoxStyle_->ApplyToChildren(this);
  // Only the buttons of these two pages: the title bar's keep their pictures.
  pushButtonStyle_->ApplyToChildren(ui_->page_2);
  pushButtonStyle_->ApplyToChildren(ui_->page_5);
  // These two are children of the dialog itself, not of a page, so the calls for the pages do not
  // reach them.
  pushButtonStyle_->Apply(okButton_);
  pushButtonStyle_->Apply(cancelButton_);
  lineEditStyle_->ApplyToChildren(this);
  checkBoxStyle_->ApplyToChildren(this);
  radioButtonStyle_->ApplyToChildren(this);
}

void SettingsDialog::on_listView_clicked(const QModelIndex& index) {
  ui_->listView->repaint();
  ui_->stackedWidget->setCurrentIndex(index.row());
}

void SettingsDialog::on_pushButton_clicked() {
  const QString folder = QFileDialog::getExistingDirectory(nullptr, QString(), ui_->lineEdit->text());
  // A cancelled folder dialog returns an empty string; the field then keeps its path.
  if (folder.isEmpty()) return;
  ui_->lineEdit->setText(QDir(folder).absolutePath());
}

// Opens the folder shown in the field, which may be one just picked and not stored yet.
void SettingsDialog::on_pushButton_2_clicked() {
  const QString folder = ui_->lineEdit->text();
  if (folder.isEmpty()) return;
  // A file URL hands the path over as it is, whatever characters it holds.
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
    LOG(ERROR) << "open folder failed," << folder.toStdString();
  }
}

// Hands over the address of the dialog's own copy, so the settings keep their font until StoreAll.
void SettingsDialog::on_pushButton_3_clicked() { PickFont(watermarkFont_, this, &watermarkFont_); }

// Starts from the colour held so far, if it is valid. Cancelling leaves that colour alone, and an
// accepted one waits in the member for StoreAll.
void SettingsDialog::on_pushButton_4_clicked() {
  QColorDialog dialog;
  if (watermarkColor_.isValid()) dialog.setCurrentColor(watermarkColor_);
  if (dialog.exec() == QDialog::Accepted) watermarkColor_ = dialog.selectedColor();
}

// Both boxes of the row end here. The index is ignored because the check reads modifier and key
// afresh from the row.
void SettingsDialog::on_StartPauseHotKeyChanged(int) { OnHotKeyChanged(&startPauseRow_); }

void SettingsDialog::on_StopHotKeyChanged(int) { OnHotKeyChanged(&stopRow_); }

// Only tells: nothing is stored or registered before "确定", so a
// combination passed on the way to another never becomes a hot key.
void SettingsDialog::OnHotKeyChanged(HotKeyRow* row) {
  row->warning->setText(HotKeyRefusal(row));
  // The other row may have shown this row's old combination.
  HotKeyRow* other = row == &startPauseRow_ ? &stopRow_ : &startPauseRow_;
  other->warning->setText(HotKeyRefusal(other));
}

// Rows are told apart by address, so the argument must point to one of the two members; a copy
// would be taken for the stop row.
const SettingsDialog::HotKeyRow& SettingsDialog::OtherRow(const HotKeyRow* row) const {
  return row == &startPauseRow_ ? stopRow_ : startPauseRow_;
}

// Returns the reason why the row's combination cannot be used, or an empty text when it can. The
// order of the checks lets the two rows swap. With Ctrl+1 and Ctrl+2 in force, setting the first
// row to Ctrl+2 is refused while the second still shows it; once the second shows Ctrl+1, each row
// matches the other's old combination and both pass.
QString SettingsDialog::HotKeyRefusal(const HotKeyRow* row) const {
  const int modifiers = CurrentInt(row->modifier);
  const int key = CurrentInt(row->key);
  // The row's own hot key: if the other row shows it too, that one moved.
  if (modifiers == row->in_force.modifiers && key == row->in_force.key) return QString();
  const HotKeyRow& other = OtherRow(row);
  if (modifiers == CurrentInt(other.modifier) && key == CurrentInt(other.key)) {
    // The row's label may end in a colon, full-width (U+FF1A) or plain, which does not belong
    // inside the quotation marks of the message.
    QString name = other.name->text();
    while (name.endsWith(QChar(0xFF1A)) || name.endsWith(':')) name.chop(1);
    return tr("已被“%1”使用").arg(name);
  }
  // The other's hot key, which the main window holds and "确定" gives up,
  // since the other row shows another one now.
  if (modifiers == other.in_force.modifiers && key == other.in_force.key) return QString();
  // Null when there is no main window; the check then goes on to the test registration.
  const auto* window = qobject_cast<MainWindow*>(FindMainWindow());
  // The desktop portal settles clashes with other programs' keys itself (a
  // key grab test says nothing about them there).
  if (window && window->HotKeysAtPortal()) return QString();
  // Reached last, so the test is never tried on a combination in force for either row, which this
  // program holds itself.
  if (!CanRegister(modifiers, key)) return tr("已被其他程序占用");
  return QString();
}

void SettingsDialog::onButtonCloseClicked() { reject(); }

void SettingsDialog::OnOk() {
  // Another program may have taken a combination since it was chosen.
  bool refused = false;
  // Goes through both rows even after a refusal, so that both warnings are up to date when the
  // page is shown.
  for (HotKeyRow* row : {&startPauseRow_, &stopRow_}) {
    row->warning->setText(HotKeyRefusal(row));
    // The warning text doubles as the result: empty means that the combination can be had.
    refused = refused || !row->warning->text().isEmpty();
  }
  if (refused) {
    LOG(INFO) << "settings not stored: a hot key cannot be had";
    // Moves the highlight in the list; the page is switched by the next call, since a change made
    // from code emits no clicked signal.
    ui_->listView->setCurrentIndex(pageModel_->index(kHotKeyPage, 0));
    ui_->stackedWidget->setCurrentIndex(kHotKeyPage);
    return;
  }
  // Stored before accept(), so a caller that sees the dialog accepted already finds the new values
  // in AppSettings.
  StoreAll();
  accept();
}

// Writes the widgets and working copies back to AppSettings. Called only after both rows have
// passed HotKeyRefusal. Hot keys and folder come last because a change in them also concerns the
// main window.
void SettingsDialog::StoreAll() {
  AppSettings& settings = AppSettings::Instance();
  settings.SetHideWhenRecord(ui_->checkBox->isChecked());
  settings.SetRecordMouse(ui_->checkBox_2->isChecked());
  settings.SetShowRecordingBar(ui_->checkBox_recordbar->isChecked());
  settings.SetHighlightPointer(ui_->checkBox_highlightpointer->isChecked());
  settings.SetShowClicks(ui_->checkBox_showclicks->isChecked());
  settings.SetHideWhenClose(ui_->radioButton->isChecked());
  settings.SetUiLanguage(static_cast<UiLanguage>(CurrentInt(ui_->comboBox_language)));

  settings.SetVideoFrameRate(ui_->comboBox->currentData().toDouble());
  settings.SetVariableFrameRate(ui_->checkBox_variableframerate->isChecked());
  settings.SetSeparateTracks(ui_->checkBox_separatetracks->isChecked());
  settings.SetCountdownSeconds(ui_->comboBox_countdown->currentData().toInt());
  settings.SetAudioBitrate(CurrentInt(ui_->comboBox_2));
  settings.SetAudioFrequency(CurrentInt(ui_->comboBox_3));
  settings.SetWatermarkText(ui_->lineEdit_textwatermark->text());
  if (watermarkFont_ != settings.GetWatermarkFont()) settings.SetWatermarkFont(watermarkFont_);
  // An invalid colour means that none is held, and it must not replace the stored one.
  if (watermarkColor_.isValid() && watermarkColor_ != settings.GetWatermarkColor()) {
    settings.SetWatermarkColor(watermarkColor_);
  }

  bool hot_keys_changed = false;
  for (const HotKeyRow* row : {&startPauseRow_, &stopRow_}) {
    const HotKeySetting shown{CurrentInt(row->modifier), CurrentInt(row->key)};
    // Gathers the changes of both rows, so that the main window registers at most once, and not at
    // all when both rows show what is in force.
    hot_keys_changed = hot_keys_changed || shown.modifiers != row->in_force.modifiers ||
                       shown.key != row->in_force.key;
    (settings.*row->store)(shown.modifiers, shown.key);
  }
  if (hot_keys_changed) {
    // Runs after the loop because RegisterHotKeys is given no combinations: both must be in the
    // settings by then.
    if (auto* window = qobject_cast<MainWindow*>(FindMainWindow())) window->RegisterHotKeys();
  }

  const QString folder = ui_->lineEdit->text();
  // Compared before storing, since afterwards the two would be equal; an unchanged folder causes
  // no reload of the list.
  if (folder != settings.GetFileSavePath()) {
    settings.SetFileSavePath(folder);
    PostToMainWindow(new MediaFilesReloadEvent());
  }
}
