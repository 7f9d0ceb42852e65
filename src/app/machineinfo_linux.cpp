// Machine information on Linux: /proc/cpuinfo, the physical page count,
// PCI display-class devices named through libpci, the primary screen.

#include "app/machineinfo.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSysInfo>
#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <fstream>
#include <tuple>
#include <vector>

extern "C" {
#include <pci/pci.h>
}

// Xlib last: its macros clash with Qt names.
#include <X11/Xlib.h>

namespace {

constexpr int kMaxAdapters = 64;
constexpr int kNameSize = 256;

struct DisplayAdapter {
  int domain;
  int bus;
  int device;
  int function;
  char name[kNameSize];
};

// libpci reports fatal errors through a callback that must not return; it
// jumps back into ScanDisplayAdapters() here.
thread_local jmp_buf* t_pciFailure = nullptr;

[[noreturn]] void OnPciError(char* /*format*/, ...) { longjmp(*t_pciFailure, 1); }
void OnPciMessage(char* /*format*/, ...) {}

// Display-class devices seen by libpci (below sysfsRoot when not empty).
// Returns their number, or -1 when libpci fails. Only plain data lives in
// this frame, as an error unwinds it with longjmp.
int ScanDisplayAdapters(const char* sysfsRoot, DisplayAdapter* adapters, int capacity) {
  pci_access* const access = pci_alloc();
  access->error = OnPciError;
  access->warning = OnPciMessage;
  access->debug = OnPciMessage;
  if (sysfsRoot[0] != '\0') {
    access->method = PCI_ACCESS_SYS_BUS_PCI;
    pci_set_param(access, const_cast<char*>("sysfs.path"), const_cast<char*>(sysfsRoot));
  }

  jmp_buf failure;
  t_pciFailure = &failure;
  volatile int count = 0;
  if (setjmp(failure) != 0) {
    pci_cleanup(access);
    t_pciFailure = nullptr;
    return -1;
  }
  pci_init(access);
  pci_scan_bus(access);
  for (pci_dev* dev = access->devices; dev != nullptr && count < capacity; dev = dev->next) {
    pci_fill_info(dev, PCI_FILL_IDENT | PCI_FILL_CLASS);
    if ((dev->device_class >> 8) != PCI_BASE_CLASS_DISPLAY) continue;
    DisplayAdapter& adapter = adapters[count];
    adapter.domain = dev->domain;
    adapter.bus = dev->bus;
    adapter.device = dev->dev;
    adapter.function = dev->func;
    pci_lookup_name(access, adapter.name, kNameSize, PCI_LOOKUP_VENDOR | PCI_LOOKUP_DEVICE, dev->vendor_id,
                    dev->device_id);
    count = count + 1;
  }
  pci_cleanup(access);
  t_pciFailure = nullptr;
  return count;
}

}  // namespace

QString GetCpuName() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.compare(0, 10, "model name") != 0) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    return QString::fromStdString(line.substr(colon + 1)).trimmed();
  }
  return QString();
}

QString GetOsDescription() {
  const bool is64Bit = QSysInfo::currentCpuArchitecture().contains(QLatin1String("64"));
  return QSysInfo::prettyProductName() + " " + (is64Bit ? "64-bit" : "32-bit");
}

int64_t GetTotalMemoryGb() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return (static_cast<int64_t>(pages) * pageSize) >> 30;
}

int GetGpuNamesFromSysfs(const std::string& sysfsDevicesRoot, std::list<std::string>& names) {
  std::vector<DisplayAdapter> adapters(kMaxAdapters);
  const int count = ScanDisplayAdapters(sysfsDevicesRoot.c_str(), adapters.data(), kMaxAdapters);
  if (count < 0) return -1;
  adapters.resize(count);
  std::sort(adapters.begin(), adapters.end(), [](const DisplayAdapter& a, const DisplayAdapter& b) {
    return std::tie(a.domain, a.bus, a.device, a.function) < std::tie(b.domain, b.bus, b.device, b.function);
  });
  for (const DisplayAdapter& adapter : adapters) names.push_back(adapter.name);
  return 0;
}

int GetGpuNames(std::list<std::string>& names) { return GetGpuNamesFromSysfs(std::string(), names); }

QSize GetScreenResolution() {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) return screen->size();
  }
  // No Qt GUI application: ask the X server for its default screen.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return QSize();
  const int screen = DefaultScreen(display);
  const QSize size(DisplayWidth(display, screen), DisplayHeight(display, screen));
  XCloseDisplay(display);
  return size;
}
