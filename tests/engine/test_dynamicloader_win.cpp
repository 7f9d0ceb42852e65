// The FFmpeg loader on Windows: the DLLs of the FFmpeg build the program is
// linked against, loaded in order from the program's own folder, and the
// stop at the first missing one.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "engine/dynamicloader.h"
#include "support/logcapture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// Checks the loader against the FFmpeg copy this program already runs with. The linked version
// functions supply the expected DLL names and version numbers, which are compared with the
// loader's table, the handles it fills and the functions found through them. A second test gives
// the loader a table of its own with a missing DLL in the middle, and reads from the handle
// variables how far it got.
struct ExpectedLibrary {
  std::string fileName;
  const char* handleName;
  const char* versionSymbol;
  unsigned version;
};

// FFmpeg packs a version as major << 16 | minor << 8 | micro, so the shift leaves the major
// number: 58.54.100 with the stem "avcodec" gives "avcodec-58.dll".
std::string Dll(const char* stem, unsigned version) { return std::string(stem) + "-" + std::to_string(version >> 16) + ".dll"; }

// Keeps the trailing separator. Without any separator, npos + 1 wraps to 0 and the result is
// empty.
std::wstring Folder(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/") + 1); }

// A null module stands for the program's own executable.
std::wstring ModulePath(HMODULE module) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(module, path, MAX_PATH);
  return path;
}

TEST(DynamicLoaderWinTest, LoadsTheLinkedDllsInOrderFromTheProgramFolder) {
  const ExpectedLibrary expected[] = {
      {Dll("avutil", avutil_version()), "h_avUtilsDll", "avutil_version", avutil_version()},
      {Dll("avformat", avformat_version()), "h_avFormatDll", "avformat_version", avformat_version()},
      {Dll("avcodec", avcodec_version()), "h_avCodecDll", "avcodec_version", avcodec_version()},
      {Dll("avfilter", avfilter_version()), "h_avFilterDll", "avfilter_version", avfilter_version()},
      {Dll("avdevice", avdevice_version()), "h_avDeviceDll", "avdevice_version", avdevice_version()},
      {Dll("swscale", swscale_version()), "h_avSwscaleDll", "swscale_version", swscale_version()},
      {Dll("swresample", swresample_version()), "h_avResampleDll", "swresample_version", swresample_version()},
  };
  size_t count = 0;
  const DynamicLibrary* libraries = FfmpegLibraries(&count);
  // Must stop the test on a mismatch, because the loop below indexes expected with the table's
  // count.
  ASSERT_EQ(7u, count);

  LogCapture log;
  EXPECT_TRUE(LoadFfmpegLibraries());
  EXPECT_TRUE(log.Entries().empty());

  const std::wstring programFolder = Folder(ModulePath(nullptr));
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(expected[i].fileName);
    EXPECT_EQ(expected[i].fileName, libraries[i].fileName);
    EXPECT_STREQ(expected[i].handleName, libraries[i].handleName);
    // The table holds the address of each handle variable, so the value is read only after
    // loading.
    const HMODULE handle = static_cast<HMODULE>(*libraries[i].handle);
    ASSERT_NE(nullptr, handle);
    // The very DLL the program runs with, from the program's folder.
    const std::wstring name(expected[i].fileName.begin(), expected[i].fileName.end());
    // GetModuleHandleW loads nothing; it finds only a module already in the process.
    EXPECT_EQ(handle, GetModuleHandleW(name.c_str()));
    EXPECT_EQ(Folder(ModulePath(handle)), programFolder);
    // Through void (*)(): the documented way to cast between function types.
    auto version = reinterpret_cast<unsigned (*)()>(
        reinterpret_cast<void (*)()>(GetProcAddress(handle, expected[i].versionSymbol)));
    ASSERT_NE(nullptr, version);
    EXPECT_EQ(expected[i].version, version());
  }
}

TEST(DynamicLoaderWinTest, StopsAtTheFirstMissingLibrary) {
  // A marker that is only compared, never dereferenced. It tells a handle set to null from one
  // never written.
  void* const untouched = reinterpret_cast<void*>(0x1);
  void* before = nullptr;
  void* missing = untouched;
  void* after = untouched;
  size_t count = 0;
  const DynamicLibrary* ffmpeg = FfmpegLibraries(&count);
  const DynamicLibrary table[] = {
      {ffmpeg[0].fileName, "h_before", &before},
      {"quillon-absent-1.dll", "h_avDeviceDll", &missing},
      {ffmpeg[5].fileName, "h_after", &after},
  };

  LogCapture log;
  EXPECT_FALSE(LoadLibraries(table, 3));
  EXPECT_NE(nullptr, before);
  EXPECT_EQ(nullptr, missing);
  EXPECT_EQ(untouched, after) << "libraries after the missing one are not tried";
  // The message carries the row's handle name, not its file name.
  const std::vector<std::string> errors = log.Messages(google::GLOG_ERROR);
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("h_avDeviceDll is null", errors[0]);
}

}  // namespace
