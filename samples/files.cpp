#include "samples/files.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void make_dir(const std::string& path) { std::filesystem::create_directories(path); }
