#include "engine/dynamicloader.h"

#include <dlfcn.h>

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

// Sonames of the libraries this program is linked against.
const DynamicLibrary kFfmpegLibraries[] = {
    {"libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), "h_avUtilsDll", &h_avUtilsDll},
    {"libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), "h_avFormatDll", &h_avFormatDll},
    {"libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), "h_avCodecDll", &h_avCodecDll},
    {"libavfilter.so." AV_STRINGIFY(LIBAVFILTER_VERSION_MAJOR), "h_avFilterDll", &h_avFilterDll},
    {"libavdevice.so." AV_STRINGIFY(LIBAVDEVICE_VERSION_MAJOR), "h_avDeviceDll", &h_avDeviceDll},
    {"libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR), "h_avSwscaleDll", &h_avSwscaleDll},
    {"libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR), "h_avResampleDll", &h_avResampleDll},
};

}  // namespace

void* OpenLibrary(const char* fileName) { return dlopen(fileName, RTLD_NOW); }

const DynamicLibrary* FfmpegLibraries(size_t* count) {
  *count = sizeof kFfmpegLibraries / sizeof kFfmpegLibraries[0];
  return kFfmpegLibraries;
}
