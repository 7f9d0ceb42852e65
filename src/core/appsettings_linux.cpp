#include "core/appsettings.h"

#include <cstdlib>

// $XDG_DATA_HOME (default ~/.local/share) + "/Quillon/". Plain getenv, so the
// crash handler may call it from any thread.
std::string AppSettings::GetDataDir() {
  std::string base;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome != nullptr && dataHome[0] == '/') {
    base = dataHome;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.local/share";
  }
  if (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/Quillon/";
}
