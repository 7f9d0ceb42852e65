#pragma once

// The machine-information block that opens every log:
//   ------------------Machine Info Begin---------------------
//   CPU:<processor name>
//   System:<operating system> 64-bit|32-bit
//   Memory:<whole GiB>G
//   GPU:<adapter>,<adapter>,...
//   System resolution:<width>x<height>
//   ------------------Machine Info End---------------------
// Each item degrades to an empty value instead of failing.

#include <QSize>
#include <QString>
#include <cstdint>
#include <list>
#include <string>

// The processor's marketing name; empty when unknown.
QString GetCpuName();
// The operating system's name and version, a space, then "64-bit" or
// "32-bit".
QString GetOsDescription();
// Installed physical memory in whole GiB, rounded down.
int64_t GetTotalMemoryGb();
// Appends the name of every display adapter. Returns 0, or -1 when the
// adapters cannot be enumerated.
int GetGpuNames(std::list<std::string>& names);
// Size of the primary screen in pixels.
QSize GetScreenResolution();

// Writes the block above as seven INFO lines.
void LogMachineInfo();

#if defined(__linux__)
// GetGpuNames() on the PCI devices under sysfsDevicesRoot (a folder laid
// out like /sys/bus/pci): display-class devices in bus order, named from
// the PCI ID database.
int GetGpuNamesFromSysfs(const std::string& sysfsDevicesRoot, std::list<std::string>& names);
#endif
