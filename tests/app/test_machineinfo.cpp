// The machine-information block, checked against what the system itself
// reports (/proc, sysfs, the X server of the test desktop).

#include "app/machineinfo.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <fstream>
#include <string>
#include <vector>

#include "support/logcapture.h"

namespace {

// Returns everything after the colon on the first line that begins with key, leading blanks
// included: "MemTotal:  16314000 kB" gives "  16314000 kB". The match is a plain prefix test, so
// key has to be long enough to be unambiguous; /proc/cpuinfo has both "model" and "model name". A
// file that cannot be opened fails the first getline and gives the same empty string as a missing
// key.
std::string ProcField(const char* path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return line.substr(line.find(':') + 1);
  }
  return std::string();
}

// Number of PCI display-class (0x03) devices, straight from sysfs.
int CountDisplayDevices() {
  int count = 0;
  const QDir devices("/sys/bus/pci/devices");
  // The entries are symbolic links to device directories; QDir::Dirs follows them, so they are
  // listed like real directories.
  for (const QString& entry : devices.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile classFile(devices.filePath(entry) + "/class");
    // The base class is the leading byte, so "0x030000" and "0x030200" both count while "0x020000"
    // does not. A device whose class file cannot be opened is left out of the count.
    if (classFile.open(QIODevice::ReadOnly) && classFile.readAll().startsWith("0x03")) ++count;
  }
  return count;
}

TEST(MachineInfoTest, LogsTheSevenLinesInOrder) {
  LogCapture log;
  LogMachineInfo();
  const std::vector<std::string> lines = log.Messages(google::GLOG_INFO);
  // Fatal on purpose: the checks below index up to lines[6].
  ASSERT_EQ(7u, lines.size());
  EXPECT_EQ(0u, log.Messages(google::GLOG_ERROR).size());

  std::list<std::string> gpus;
  ASSERT_EQ(0, GetGpuNames(gpus));
  // Each name is followed by a comma, the last one too: adapters A and B give "GPU:A,B,", and no
  // adapter gives a bare "GPU:".
  std::string gpuLine = "GPU:";
  for (const std::string& gpu : gpus) gpuLine += gpu + ",";
  // The value is in KiB. stoll skips the leading blanks and stops before " kB"; on an empty field
  // it throws, which fails the test.
  const long long memTotalKib = std::stoll(ProcField("/proc/meminfo", "MemTotal"));

  EXPECT_EQ("------------------Machine Info Begin---------------------", lines[0]);
  EXPECT_EQ("CPU:" + QString::fromStdString(ProcField("/proc/cpuinfo", "model name")).trimmed().toStdString(),
            lines[1]);
  EXPECT_EQ("System:" + QSysInfo::prettyProductName().toStdString() + " 64-bit", lines[2]);
  // Shifting KiB by 20 bits gives whole GiB, rounded down: 16314000 >> 20 is 15.
  EXPECT_EQ("Memory:" + std::to_string(memTotalKib >> 20) + "G", lines[3]);
  EXPECT_EQ(gpuLine, lines[4]);
  EXPECT_EQ("System resolution:1920x1080", lines[5]);
  EXPECT_EQ("------------------Machine Info End---------------------", lines[6]);
}

TEST(MachineInfoTest, ItemsMatchTheSystem) {
  EXPECT_FALSE(GetCpuName().isEmpty());
  EXPECT_TRUE(GetOsDescription().endsWith(" 64-bit"));
  EXPECT_GT(GetTotalMemoryGb(), 0);
  std::list<std::string> gpus = {"kept"};
  ASSERT_EQ(0, GetGpuNames(gpus));
  EXPECT_EQ("kept", gpus.front()) << "names are appended";
  // The extra one is the "kept" entry put in the list beforehand.
  EXPECT_EQ(static_cast<size_t>(CountDisplayDevices()) + 1, gpus.size());
  EXPECT_EQ("xcb", QGuiApplication::platformName());
  EXPECT_EQ(QSize(1920, 1080), GetScreenResolution());
}

// A sysfs tree with PCI devices of the given class, vendor and device ids.
struct FakePciDevice {
  // Becomes the directory name, so it alone carries the device's place on the bus.
  const char* address;
  const char* deviceClass;
  const char* vendor;
  const char* device;
};

// True only when the whole text was accepted. Empty text writes 0 of 0 bytes, so creating an empty
// file counts as success.
bool WriteSmallFile(const QString& path, const QByteArray& text) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// Builds one directory per device under root/devices and stops at the first failure, leaving what
// was already written for the temporary directory's clean-up.
bool MakeFakeSysfs(const QString& root, const std::vector<FakePciDevice>& devices) {
  for (const FakePciDevice& device : devices) {
    const QString dir = root + "/devices/" + device.address;
    if (!QDir().mkpath(dir)) return false;
    bool ok = WriteSmallFile(dir + "/class", QByteArray(device.deviceClass) + "\n") &&
              WriteSmallFile(dir + "/vendor", QByteArray(device.vendor) + "\n") &&
              WriteSmallFile(dir + "/device", QByteArray(device.device) + "\n") &&
              WriteSmallFile(dir + "/irq", "0\n") && WriteSmallFile(dir + "/resource", QByteArray());
    if (!ok) return false;
  }
  return true;
}

// The 01:00.0 adapter is created before 00:02.0 but expected after it, so creation order cannot
// pass for bus order. Network (0x02) and audio (0x04) devices must be filtered out.
TEST(GpuNamesTest, ListsEveryDisplayAdapterInBusOrderByDatabaseName) {
  QTemporaryDir sysfs;
  ASSERT_TRUE(MakeFakeSysfs(sysfs.path(), {
                                              {"0000:01:00.0", "0x030200", "0x10de", "0x1c8d"},  // 3D controller
                                              {"0000:00:03.0", "0x020000", "0x8086", "0x1539"},  // network
                                              {"0000:00:02.0", "0x030000", "0x8086", "0x5916"},  // VGA
                                              {"0000:00:1f.3", "0x040300", "0x8086", "0x9d71"},  // audio
                                          }));
  std::list<std::string> names;
  ASSERT_EQ(0, GetGpuNamesFromSysfs(sysfs.path().toStdString(), names));
  const std::list<std::string> expected = {"Intel Corporation HD Graphics 620",
                                           "NVIDIA Corporation GP107M [GeForce GTX 1050 Mobile]"};
  EXPECT_EQ(expected, names);
}

TEST(GpuNamesTest, NoDisplayAdapterGivesNoName) {
  QTemporaryDir sysfs;
  ASSERT_TRUE(MakeFakeSysfs(sysfs.path(), {{"0000:00:03.0", "0x020000", "0x8086", "0x1539"}}));
  std::list<std::string> names;
  // Finding nothing is still success; -1 is kept for a bus that cannot be read.
  EXPECT_EQ(0, GetGpuNamesFromSysfs(sysfs.path().toStdString(), names));
  EXPECT_TRUE(names.empty());
}

TEST(GpuNamesTest, UnreadableBusReportsFailure) {
  QTemporaryDir sysfs;
  std::list<std::string> names;
  EXPECT_EQ(-1, GetGpuNamesFromSysfs((sysfs.path() + "/absent").toStdString(), names));
  EXPECT_TRUE(names.empty());
}

}  // namespace
