#include "engine/dynamicloader.h"

#include <glog/logging.h>

bool LoadLibraries(const DynamicLibrary* libraries, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    *libraries[i].handle = OpenLibrary(libraries[i].fileName);
    if (*libraries[i].handle == nullptr) {
      LOG(ERROR) << libraries[i].handleName << " is null";
      return false;
    }
  }
  return true;
}

bool LoadFfmpegLibraries() {
  size_t count = 0;
  const DynamicLibrary* libraries = FfmpegLibraries(&count);
  return LoadLibraries(libraries, count);
}
