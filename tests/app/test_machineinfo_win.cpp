// The machine-information block on Windows, checked against what the system
// reports through other doors: the registry read directly, the memory
// status, DXGI linked at build time, the screen metrics.

#include <dxgi.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <QSysInfo>
#include <iostream>
#include <list>
#include <string>
#include <vector>

#include "app/machineinfo.h"
#include "core/utils.h"
#include "support/logcapture.h"

namespace {

// The processor's name as the registry holds it; empty when absent.
std::string RegistryCpuName() {
  wchar_t name[256] = {};
  // RegGetValueW takes the buffer size in bytes, not characters: 256 two-byte characters make 512.
  DWORD size = sizeof(name);
  // Only a string value is accepted. Another type, a missing value or a name too long for the
  // buffer ends in a status other than ERROR_SUCCESS, and so in an empty result.
  const LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                                      L"ProcessorNameString", RRF_RT_REG_SZ, nullptr, name, &size);
  return status == ERROR_SUCCESS ? WideToUtf8(name) : std::string();
}

uint64_t TotalPhysicalBytes() {
  MEMORYSTATUSEX status = {};
  // GlobalMemoryStatusEx fails unless the structure's size is filled in first. The function then
  // returns 0, which no working machine reports, so callers can tell failure from a real amount.
  status.dwLength = sizeof(status);
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

// The adapters as DXGI (linked directly) lists them; false when it cannot.
bool DxgiAdapterNames(std::vector<std::string>* names) {
  IDXGIFactory1* factory = nullptr;
  if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory)))) return false;
  IDXGIAdapter1* adapter = nullptr;
  // EnumAdapters1 stops returning S_OK once i is past the last adapter, which ends the loop. Each
  // adapter it hands out carries a reference that has to be released before the pointer is
  // overwritten in the next round.
  for (UINT i = 0; factory->EnumAdapters1(i, &adapter) == S_OK; ++i) {
    // Zeroed first, so a failed GetDesc1 would leave an empty description rather than stack
    // contents.
    DXGI_ADAPTER_DESC1 desc = {};
    adapter->GetDesc1(&desc);
    names->push_back(WideToUtf8(desc.Description));
    adapter->Release();
  }
  factory->Release();
  return true;
}

TEST(MachineInfoWinTest, LogsTheSevenLinesInOrder) {
  LogCapture log;
  LogMachineInfo();
  const std::vector<std::string> lines = log.Messages(google::GLOG_INFO);
  ASSERT_EQ(7u, lines.size());

  std::list<std::string> gpus;
  const int gpuResult = GetGpuNames(gpus);
  std::string gpuLine = "GPU:";
  for (const std::string& gpu : gpus) gpuLine += gpu + ",";
  // Printed before the comparisons, so the actual block is in the output even when they fail.
  for (const std::string& line : lines) std::cout << "  " << line << "\n";

  EXPECT_EQ("------------------Machine Info Begin---------------------", lines[0]);
  EXPECT_EQ("CPU:" + RegistryCpuName(), lines[1]);
  EXPECT_EQ("System:" + QSysInfo::prettyProductName().toStdString() + " 64-bit", lines[2]);
  // Bytes shifted by 30 bits are whole GiB, rounded down: 17000000000 >> 30 is 15.
  EXPECT_EQ("Memory:" + std::to_string(TotalPhysicalBytes() >> 30) + "G", lines[3]);
  EXPECT_EQ(gpuLine, lines[4]);
  EXPECT_EQ("System resolution:1920x1080", lines[5]);
  EXPECT_EQ("------------------Machine Info End---------------------", lines[6]);
  // A failed enumeration may log an error of its own, so a clean error log is demanded only when
  // the adapters could be listed.
  if (gpuResult == 0) {
    EXPECT_EQ(0u, log.Messages(google::GLOG_ERROR).size());
  }
}

TEST(MachineInfoWinTest, ItemsMatchTheSystem) {
  const std::string cpu = RegistryCpuName();
  // Checked on its own because two empty names would pass the comparison that follows.
  EXPECT_FALSE(cpu.empty()) << "the registry names no processor";
  EXPECT_EQ(cpu, GetCpuName().toStdString());

  SYSTEM_INFO info = {};
  // The native variant reports the machine's real architecture even to a 32-bit process running
  // under WOW64.
  GetNativeSystemInfo(&info);
  EXPECT_EQ(PROCESSOR_ARCHITECTURE_AMD64, info.wProcessorArchitecture);
  EXPECT_TRUE(GetOsDescription().endsWith(" 64-bit")) << GetOsDescription().toStdString();
  EXPECT_TRUE(GetOsDescription().startsWith(QSysInfo::prettyProductName()));

  const uint64_t bytes = TotalPhysicalBytes();
  // Zero means the memory query failed, which would make the comparison below meaningless.
  ASSERT_GT(bytes, 0u);
  EXPECT_GT(GetTotalMemoryGb(), 0);
  EXPECT_EQ(static_cast<int64_t>(bytes >> 30), GetTotalMemoryGb()) << "whole GiB, rounded down";
  std::cout << "  physical memory " << bytes << " bytes\n";

  EXPECT_EQ(QSize(1920, 1080), GetScreenResolution());
  EXPECT_EQ(QSize(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)), GetScreenResolution());
}

TEST(MachineInfoWinTest, AdaptersAreThoseDxgiEnumerates) {
  std::vector<std::string> expected;
  const bool dxgiWorks = DxgiAdapterNames(&expected);

  std::list<std::string> names = {"kept"};
  const int result = GetGpuNames(names);
  // Fatal, because pop_front must remove exactly the seeded entry; anything else would shift the
  // list compared with DXGI's.
  ASSERT_EQ("kept", names.front()) << "names are appended";
  names.pop_front();
  std::cout << "  " << names.size() << " adapter(s):";
  for (const std::string& name : names) std::cout << " \"" << name << "\"";
  std::cout << "\n";

  // Without a factory there is no reference list, but the failure contract can still be checked:
  // -1 and nothing appended. Only then is the rest skipped.
  if (!dxgiWorks) {
    EXPECT_EQ(-1, result) << "no factory: the adapters cannot be enumerated";
    EXPECT_TRUE(names.empty());
    GTEST_SKIP() << "CreateDXGIFactory1 fails here; the adapter list cannot be compared";
  }
  ASSERT_EQ(0, result);
  // Comparing as vectors checks the order and repeated names too, so two identical cards must
  // appear twice.
  EXPECT_EQ(expected, std::vector<std::string>(names.begin(), names.end()));
}

}  // namespace
