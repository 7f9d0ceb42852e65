#include "engine/dynamicloader.h"

#include <windows.h>

#include <string>

extern "C" {
#include <libavcodec/version.h>
#include <libavdevice/version.h>
#include <libavfilter/version.h>
#include <libavformat/version.h>
#include <libavutil/macros.h>
#include <libavutil/version.h>
#include <libswresample/version.h>
#include <libswscale/version.h>
}

namespace {

// Module handles, kept for the life of the process.
void* h_avUtilsDll = nullptr;
void* h_avFormatDll = nullptr;
void* h_avCodecDll = nullptr;
void* h_avFilterDll = nullptr;
void* h_avDeviceDll = nullptr;
void* h_avSwscaleDll = nullptr;
void* h_avResampleDll = nullptr;

// The DLLs of the FFmpeg build this program is linked against.
const DynamicLibrary kFfmpegLibraries[] = {
    {"avutil-" AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR) ".dll", "h_avUtilsDll", &h_avUtilsDll},
    {"avformat-" AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR) ".dll", "h_avFormatDll", &h_avFormatDll},
    {"avcodec-" AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR) ".dll", "h_avCodecDll", &h_avCodecDll},
    {"avfilter-" AV_STRINGIFY(LIBAVFILTER_VERSION_MAJOR) ".dll", "h_avFilterDll", &h_avFilterDll},
    {"avdevice-" AV_STRINGIFY(LIBAVDEVICE_VERSION_MAJOR) ".dll", "h_avDeviceDll", &h_avDeviceDll},
    {"swscale-" AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR) ".dll", "h_avSwscaleDll", &h_avSwscaleDll},
    {"swresample-" AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR) ".dll", "h_avResampleDll", &h_avResampleDll},
};

// The folder of the running program, with a trailing backslash. A bare file
// name is loaded from there by full path, so that no folder of the search
// path (the current one included) can put another file in its place.
std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  std::wstring folder(path, length);
  const size_t slash = folder.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1);
}

}  // namespace

void* OpenLibrary(const char* fileName) {
  const std::string name = fileName;
  const bool bare = name.find_first_of("\\/:") == std::string::npos;
  const std::wstring path = (bare ? ProgramFolder() : std::wstring()) + std::wstring(name.begin(), name.end());
  return reinterpret_cast<void*>(LoadLibraryW(path.c_str()));
}

const DynamicLibrary* FfmpegLibraries(size_t* count) {
  *count = sizeof kFfmpegLibraries / sizeof kFfmpegLibraries[0];
  return kFfmpegLibraries;
}
