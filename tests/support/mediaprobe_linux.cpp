#include "support/mediaprobe.h"

#include <array>
#include <cstdio>

// The ffmpeg program itself: an independent reading of the file.
std::string FfmpegDecodeErrors(const std::string& path, double seconds) {
  const std::string limit = seconds >= 0 ? " -t " + std::to_string(seconds) : "";
  const std::string command = "ffmpeg -nostdin -v error -i '" + path + "'" + limit + " -f null - 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "could not run ffmpeg";
  std::array<char, 512> chunk;
  while (fgets(chunk.data(), chunk.size(), pipe) != nullptr) output += chunk.data();
  pclose(pipe);
  return output;
}
