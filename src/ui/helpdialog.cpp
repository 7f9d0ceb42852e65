/*
 * Builds a fixed-size dialog from a title bar with only a close button and, below it, a resource
 * page whose placeholders take the hot keys and folders. The settings are read once, in the
 * constructor, so an open dialog does not follow later changes.
 */
#include "helpdialog.h"

#include <QDir>
#include <QFile>
#include <QKeySequence>
#include <QTextBrowser>

#include "core/appsettings.h"
#include "customtitlebar.h"

namespace {

const int kWidth = 560;
const int kHeight = 480;
const int kTitleBarHeight = 50;
// Button type of the title bar: the close button only.
const int kCloseButtonOnly = 4;

QString HotKeyText(const HotKeySetting& hot_key) {
  // Qt key codes leave the modifier bits free, so OR-ing the two gives one combination.
  return QKeySequence(hot_key.modifiers | hot_key.key).toString(QKeySequence::NativeText);
}

}  // namespace

HelpDialog::HelpDialog(QWidget* parent) : FramelessDialog(parent) {
  setFixedSize(kWidth, kHeight);
  titleBar_ = new CustomTitleBar(this);
  titleBar_->move(0, 0);
  titleBar_->SetButtonType(kCloseButtonOnly);
  titleBar_->setFixedWidth(kWidth);
  titleBar_->setFixedHeight(kTitleBarHeight);
  titleBar_->SetTitleContent(tr("使用帮助"), 9);
  connect(titleBar_, &CustomTitleBar::signalButtonCloseClicked, this, &QDialog::accept);

  page_ = new QTextBrowser(this);
  page_->setObjectName("helpPage");
  // The page takes what the bar leaves: 480 - 50 = 430 pixels of height.
  page_->setGeometry(0, kTitleBarHeight, kWidth, kHeight - kTitleBarHeight);
  page_->setFrameShape(QFrame::NoFrame);
  page_->setStyleSheet("QTextBrowser {background:#F5F5F5; color:#1A1A1B; padding:10px 16px;}");
  page_->setOpenLinks(false);

  // The page of the program's language: the English translation names its
  // own page.
  QFile file(tr(":/help/help_zh.html", "the help page of this language"));
  QString html;
  // If the resource cannot be opened, html stays empty and the page is blank.
  if (file.open(QIODevice::ReadOnly)) html = QString::fromUtf8(file.readAll());
  AppSettings& settings = AppSettings::Instance();
  // One arg() call with four strings replaces in a single pass, so a "%1" inside a folder name
  // stays as it is. The paths are escaped because they are inserted into HTML.
  page_->setHtml(html.arg(HotKeyText(settings.GetStartPauseHotKey()), HotKeyText(settings.GetStopHotKey()),
                          QDir::toNativeSeparators(settings.GetFileSavePath()).toHtmlEscaped(),
                          QDir::toNativeSeparators(QString::fromStdString(AppSettings::GetLogDir())).toHtmlEscaped()));
}

HelpDialog::~HelpDialog() = default;

QString HelpDialog::PageText() const { return page_->toPlainText(); }
