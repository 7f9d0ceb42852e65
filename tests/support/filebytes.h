/*
 * Reads and writes whole files in binary mode, so no line ending is translated; a file that cannot
 * be opened reads as an empty string, and writing replaces earlier content.
 */
#pragma once

// A file's bytes, read or written whole (UTF-8 paths).

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}
