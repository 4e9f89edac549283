#include "samples/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace {

// A host's reason as the programs give theirs: in lower case, but for a
// name in capitals at its start.
std::string reason_text(std::string reason) {
  if (reason.size() >= 2 && reason[0] >= 'A' && reason[0] <= 'Z' && !(reason[1] >= 'A' && reason[1] <= 'Z'))
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return reason;
}

}  // namespace

// Every write and the close are checked: a full disk shows at the close as
// often as at a write, when the last bytes leave the stream's buffer.
void write_file(const std::string& path, const Bytes& bytes) {
  FILE* out = fopen(path.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("cannot write " + path + ": " + reason_text(strerror(errno)));
  bool written = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  int write_error = errno;
  bool closed = fclose(out) == 0;
  if (!written || !closed)
    throw std::runtime_error("cannot write " + path + ": " + reason_text(strerror(written ? errno : write_error)));
}

void make_dir(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) throw std::runtime_error("cannot make the folder " + path + ": " + reason_text(error.message()));
}
