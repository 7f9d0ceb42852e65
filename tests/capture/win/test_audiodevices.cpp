// Default speaker and microphone of the audio service: id and friendly
// name of the default console endpoints, from any thread.

#include <glog/logging.h>  // before <windows.h>, whose ERROR it must not meet

#include "capture/audiodevices.h"

#include <gtest/gtest.h>

#include <thread>

#include "capture/win/wasapitestsupport.h"
#include "core/utils.h"

namespace {

struct DefaultCase {
  const char* name;
  EDataFlow flow;
  int (*query)(std::string&, std::string&);
  const wchar_t* wineValue;   // Wine's setting for the console default
  const wchar_t* deviceName;  // the test desktop's device set as default
};

void PrintTo(const DefaultCase& c, std::ostream* os) { *os << c.name; }

class DefaultDeviceTest : public testing::TestWithParam<DefaultCase> {};

TEST_P(DefaultDeviceTest, ReportsTheDefaultConsoleEndpoint) {
  const DefaultCase& c = GetParam();
  std::string id, name;
  ASSERT_EQ(c.query(id, name), 0);
  std::cout << c.name << ": \"" << name << "\" " << id << std::endl;
  EXPECT_EQ(id, WideToUtf8(DefaultEndpoint(c.flow, eConsole)));
  // The id names an active endpoint of that direction under that name.
  EXPECT_EQ(WideToUtf8(FindEndpoint(c.flow, std::wstring(name.begin(), name.end()))), id);
}

TEST_P(DefaultDeviceTest, FollowsTheSystemsDefaultDevice) {
  const DefaultCase& c = GetParam();
  if (!RunningUnderWine()) GTEST_SKIP() << "sets the default device the way Wine keeps it";
  const std::wstring device = FindEndpoint(c.flow, c.deviceName);
  ASSERT_FALSE(device.empty()) << "the test desktop has no such device";
  WineDefaultDevices defaults;
  ASSERT_TRUE(defaults.Set(c.wineValue, device));
  std::string id, name;
  ASSERT_EQ(c.query(id, name), 0);
  EXPECT_EQ(name, WideToUtf8(c.deviceName));
  EXPECT_EQ(id, WideToUtf8(device));
}

TEST_P(DefaultDeviceTest, AnswersOnThreadsWithAndWithoutCom) {
  const DefaultCase& c = GetParam();
  std::string expectedId, expectedName;
  ASSERT_EQ(c.query(expectedId, expectedName), 0);
  for (DWORD model : {DWORD{0}, DWORD{COINIT_APARTMENTTHREADED}, DWORD{COINIT_MULTITHREADED}}) {
    int result = -2;
    std::string id, name;
    std::thread worker([&] {
      const bool withCom = model != 0;
      if (withCom) CoInitializeEx(nullptr, model);
      result = c.query(id, name);
      // The query leaves the thread's COM as it found it.
      if (!withCom) {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
      }
      CoUninitialize();
    });
    worker.join();
    EXPECT_EQ(result, 0) << "COM model " << model;
    EXPECT_EQ(id, expectedId);
    EXPECT_EQ(name, expectedName);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Directions, DefaultDeviceTest,
    testing::Values(DefaultCase{"Speaker", eRender, GetDefaultSpeaker, L"DefaultOutput", L"Speaker"},
                    DefaultCase{"Microphone", eCapture, GetDefaultMicrophone, L"DefaultInput", L"VirtualMicrophone"}),
    [](const testing::TestParamInfo<DefaultCase>& info) { return std::string(info.param.name); });

}  // namespace
