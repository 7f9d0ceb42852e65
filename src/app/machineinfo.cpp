/*
 * Collects the machine's details from the platform's getters and logs them as one block, one line
 * per item.
 */
#include "app/machineinfo.h"

#include <glog/logging.h>

#include <string>

void LogMachineInfo() {
  LOG(INFO) << "------------------Machine Info Begin---------------------";
  LOG(INFO) << "CPU:" << GetCpuName().toUtf8().constData();
  LOG(INFO) << "System:" << GetOsDescription().toUtf8().constData();
  LOG(INFO) << "Memory:" << GetTotalMemoryGb() << "G";

  std::list<std::string> gpus;
  GetGpuNames(gpus);
  std::string gpuLine;
  // The last name gets a comma too: adapters A and B give "A,B,". When the adapters cannot be
  // enumerated, the line is still written.
  for (const std::string& name : gpus) gpuLine += name + ",";
  LOG(INFO) << "GPU:" << gpuLine;

  const QSize resolution = GetScreenResolution();
  LOG(INFO) << "System resolution:" << resolution.width() << "x" << resolution.height();
  LOG(INFO) << "------------------Machine Info End---------------------";
}
