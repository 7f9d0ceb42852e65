#pragma once

// Loads the FFmpeg libraries into the process before anything uses them.
// Start-up calls LoadFfmpegLibraries() once, right after the Qt application
// object exists, and goes on whatever the result.

#include <cstddef>

// One library to load: its file name, the name its handle goes by in the
// log, and where the handle is kept.
struct DynamicLibrary {
  const char* fileName;
  const char* handleName;
  void** handle;
};

// Opens one library of this platform by its file name; null when it does
// not load.
void* OpenLibrary(const char* fileName);

// Loads the libraries in order, storing each handle. At the first library
// that does not load, logs handle name + " is null" and returns false; the
// rest are not tried. Handles are never released.
bool LoadLibraries(const DynamicLibrary* libraries, size_t count);

// The seven FFmpeg libraries of the version this program is built against,
// in load order: avutil, avformat, avcodec, avfilter, avdevice, swscale,
// swresample. The handles live for the whole process.
const DynamicLibrary* FfmpegLibraries(size_t* count);

// True when all seven FFmpeg libraries are loaded.
bool LoadFfmpegLibraries();
