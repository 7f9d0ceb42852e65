#include "app/fontchooser.h"

#include <windows.h>

#include <commdlg.h>

#include <QWidget>
#include <cstdlib>
#include <cwchar>
#include <string>

#include <glog/logging.h>

#include "core/winhandle.h"

namespace {

// Qt 5's weights and the GDI weights they stand for.
struct WeightPair {
  int qt;
  LONG gdi;
};
constexpr WeightPair kWeights[] = {
    {QFont::Thin, FW_THIN},         {QFont::ExtraLight, FW_EXTRALIGHT}, {QFont::Light, FW_LIGHT},
    {QFont::Normal, FW_NORMAL},     {QFont::Medium, FW_MEDIUM},         {QFont::DemiBold, FW_SEMIBOLD},
    {QFont::Bold, FW_BOLD},         {QFont::ExtraBold, FW_EXTRABOLD},   {QFont::Black, FW_HEAVY},
};

LONG GdiWeight(int qt_weight) {
  const WeightPair* best = &kWeights[0];
  for (const WeightPair& pair : kWeights) {
    if (std::abs(pair.qt - qt_weight) < std::abs(best->qt - qt_weight)) best = &pair;
  }
  return best->gdi;
}

int QtWeight(LONG gdi_weight) {
  if (gdi_weight == FW_DONTCARE) return QFont::Normal;
  const WeightPair* best = &kWeights[0];
  for (const WeightPair& pair : kWeights) {
    if (std::labs(pair.gdi - gdi_weight) < std::labs(best->gdi - gdi_weight)) best = &pair;
  }
  return best->qt;
}

// The screen's vertical dots per inch, which turn points into the
// LOGFONT's character height.
int ScreenDpiY() {
  const ScreenDcPtr screen(GetDC(nullptr));
  const int dpi = screen ? GetDeviceCaps(screen.get(), LOGPIXELSY) : 96;
  return dpi > 0 ? dpi : 96;
}

}  // namespace

bool PickFont(const QFont& initial, QWidget* parent, QFont* chosen) {
  LOGFONTW font{};
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfWeight = FW_NORMAL;
  CHOOSEFONTW choice{};
  choice.lStructSize = sizeof(choice);
  choice.hwndOwner = parent ? reinterpret_cast<HWND>(parent->window()->winId()) : nullptr;
  choice.lpLogFont = &font;
  // Only fonts that draw at any size (the watermark is drawn at the chosen
  // size on the video), and no "@" vertical variants.
  choice.Flags = CF_SCREENFONTS | CF_SCALABLEONLY | CF_NOVERTFONTS;
  const std::wstring family = initial.family().toStdWString();
  if (!family.empty() && family.size() < LF_FACESIZE) {
    LOG(INFO) << "set font,the size is " << initial.pointSize();
    wcsncpy(font.lfFaceName, family.c_str(), LF_FACESIZE - 1);
    if (initial.pointSizeF() > 0) font.lfHeight = -MulDiv(qRound(initial.pointSizeF() * 10), ScreenDpiY(), 720);
    font.lfWeight = GdiWeight(initial.weight());
    font.lfItalic = initial.italic() ? TRUE : FALSE;
    choice.Flags |= CF_INITTOLOGFONTSTRUCT;
  }
  if (!ChooseFontW(&choice)) {
    const DWORD error = CommDlgExtendedError();
    if (error != 0) LOG(ERROR) << "font dialog failed,error is " << error;
    return false;
  }
  QFont result(QString::fromWCharArray(font.lfFaceName));
  if (choice.iPointSize > 0) result.setPointSizeF(choice.iPointSize / 10.0);
  result.setWeight(QtWeight(font.lfWeight));
  result.setItalic(font.lfItalic != FALSE);
  *chosen = result;
  return true;
}
