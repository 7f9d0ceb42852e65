#include "capture/win/sdrwhitelevel.h"

#include <windows.h>

#include <mutex>
#include <vector>

namespace {

std::mutex sourceMutex;
std::function<float(const std::wstring&)> replacement;

float AskTheSystem(const std::wstring& gdiDeviceName) {
  UINT32 pathCount = 0;
  UINT32 modeCount = 0;
  if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &pathCount, &modeCount) != ERROR_SUCCESS) return 0;
  std::vector<DISPLAYCONFIG_PATH_INFO> paths(pathCount);
  std::vector<DISPLAYCONFIG_MODE_INFO> modes(modeCount);
  if (QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &pathCount, paths.data(), &modeCount, modes.data(), nullptr) !=
      ERROR_SUCCESS) {
    return 0;
  }
  for (UINT32 i = 0; i < pathCount; ++i) {
    DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
    source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
    source.header.size = sizeof source;
    source.header.adapterId = paths[i].sourceInfo.adapterId;
    source.header.id = paths[i].sourceInfo.id;
    if (DisplayConfigGetDeviceInfo(&source.header) != ERROR_SUCCESS) continue;
    if (gdiDeviceName != source.viewGdiDeviceName) continue;
    DISPLAYCONFIG_SDR_WHITE_LEVEL white{};
    white.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SDR_WHITE_LEVEL;
    white.header.size = sizeof white;
    white.header.adapterId = paths[i].targetInfo.adapterId;
    white.header.id = paths[i].targetInfo.id;
    if (DisplayConfigGetDeviceInfo(&white.header) != ERROR_SUCCESS) return 0;
    return static_cast<float>(white.SDRWhiteLevel) / 1000.0f;  // 1000: 80 nits
  }
  return 0;
}

}  // namespace

float SdrWhiteLevel(const std::wstring& gdiDeviceName) {
  {
    std::lock_guard<std::mutex> lock(sourceMutex);
    if (replacement) return replacement(gdiDeviceName);
  }
  return AskTheSystem(gdiDeviceName);
}

void SetSdrWhiteLevelSource(std::function<float(const std::wstring&)> source) {
  std::lock_guard<std::mutex> lock(sourceMutex);
  replacement = std::move(source);
}
