#include "samples/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

// Every write and the close are checked: a full disk shows at the close as
// often as at a write, when the last bytes leave the stream's buffer.
void write_file(const std::string& path, const Bytes& bytes) {
  FILE* out = fopen(path.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("cannot write " + path + ": " + strerror(errno));
  bool written = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  int write_error = errno;
  bool closed = fclose(out) == 0;
  if (!written || !closed)
    throw std::runtime_error("cannot write " + path + ": " + strerror(written ? errno : write_error));
}

void make_dir(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) throw std::runtime_error("cannot make the folder " + path + ": " + error.message());
}
