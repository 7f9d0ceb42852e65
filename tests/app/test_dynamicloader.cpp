// The FFmpeg loader: the sonames of the libraries this program is linked
// against, loaded in order, and the stop at the first missing one.

#include "engine/dynamicloader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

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

struct ExpectedLibrary {
  std::string fileName;
  const char* handleName;
  const char* versionSymbol;
  unsigned (*version)();
};

std::string Soname(const char* stem, unsigned version) {
  return std::string(stem) + ".so." + std::to_string(version >> 16);
}

TEST(DynamicLoaderTest, TableNamesTheLinkedSonamesInOrder) {
  // Majors of the libraries actually linked into this test.
  const ExpectedLibrary expected[] = {
      {Soname("libavutil", avutil_version()), "h_avUtilsDll", "avutil_version", avutil_version},
      {Soname("libavformat", avformat_version()), "h_avFormatDll", "avformat_version", avformat_version},
      {Soname("libavcodec", avcodec_version()), "h_avCodecDll", "avcodec_version", avcodec_version},
      {Soname("libavfilter", avfilter_version()), "h_avFilterDll", "avfilter_version", avfilter_version},
      {Soname("libavdevice", avdevice_version()), "h_avDeviceDll", "avdevice_version", avdevice_version},
      {Soname("libswscale", swscale_version()), "h_avSwscaleDll", "swscale_version", swscale_version},
      {Soname("libswresample", swresample_version()), "h_avResampleDll", "swresample_version", swresample_version},
  };
  size_t count = 0;
  const DynamicLibrary* libraries = FfmpegLibraries(&count);
  ASSERT_EQ(7u, count);

  LogCapture log;
  EXPECT_TRUE(LoadFfmpegLibraries());
  EXPECT_TRUE(log.Entries().empty());

  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(expected[i].fileName);
    EXPECT_EQ(expected[i].fileName, libraries[i].fileName);
    EXPECT_STREQ(expected[i].handleName, libraries[i].handleName);
    // The handle is the very library the program is linked against.
    void* const handle = *libraries[i].handle;
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(reinterpret_cast<void*>(expected[i].version), dlsym(handle, expected[i].versionSymbol));
  }
}

TEST(DynamicLoaderTest, LoadingTwiceKeepsTheSameHandles) {
  size_t count = 0;
  const DynamicLibrary* libraries = FfmpegLibraries(&count);
  ASSERT_TRUE(LoadFfmpegLibraries());
  std::vector<void*> first;
  for (size_t i = 0; i < count; ++i) first.push_back(*libraries[i].handle);
  ASSERT_TRUE(LoadFfmpegLibraries());
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(first[i], *libraries[i].handle) << libraries[i].fileName;
}

TEST(DynamicLoaderTest, StopsAtTheFirstMissingLibrary) {
  void* const untouched = reinterpret_cast<void*>(0x1);
  void* before = nullptr;
  void* missing = untouched;
  void* after = untouched;
  size_t count = 0;
  const DynamicLibrary* ffmpeg = FfmpegLibraries(&count);
  const DynamicLibrary table[] = {
      {ffmpeg[0].fileName, "h_before", &before},
      {"libquillon-absent.so.1", "h_avDeviceDll", &missing},
      {ffmpeg[5].fileName, "h_after", &after},
  };

  LogCapture log;
  EXPECT_FALSE(LoadLibraries(table, 3));
  EXPECT_NE(nullptr, before);
  EXPECT_EQ(nullptr, missing);
  EXPECT_EQ(untouched, after) << "libraries after the missing one are not tried";
  const std::vector<std::string> errors = log.Messages(google::GLOG_ERROR);
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("h_avDeviceDll is null", errors[0]);
  EXPECT_EQ(1u, log.Entries().size());
}

}  // namespace
