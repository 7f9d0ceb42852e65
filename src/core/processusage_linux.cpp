#include "core/processusage.h"

#include <sys/resource.h>

namespace {

rusage Usage() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage;
}

}  // namespace

double CpuSeconds() {
  const rusage usage = Usage();
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long PeakRssKb() { return Usage().ru_maxrss; }
