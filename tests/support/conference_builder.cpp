/*
 * Builds index and pointer records byte by byte and names the files that hold them. An index file
 * is its 16-byte records end to end, in the order of the keys given.
 */
#include "tests/support/conference_builder.h"

#include <cstdio>

namespace {

void put_le32(Bytes& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

Bytes conf_idx_record_bytes(int32_t key, uint32_t tag) {
  Bytes record(16, 0xA5);
  put_le32(record, 0, tag);
  put_le32(record, 8, static_cast<uint32_t>(key));
  put_le32(record, 12, ~tag);
  return record;
}

Bytes conf_idx_bytes(const std::vector<int32_t>& keys) {
  Bytes file;
  file.reserve(keys.size() * 16);
  for (size_t i = 0; i < keys.size(); ++i) {
    Bytes record = conf_idx_record_bytes(keys[i], static_cast<uint32_t>(i + 1));
    file.insert(file.end(), record.begin(), record.end());
  }
  return file;
}

Bytes conf_ptr_record_bytes(uint8_t seed) {
  Bytes record(239);
  // The sum is cut to a byte: seed 1 starts at 31 and wraps to 0 at byte 225.
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(seed * 31 + i);
  return record;
}

std::string conference_file(const std::string& board_dir, int conf, const std::string& ext) {
  char name[32];
  // Conference 7 gives "M0007.".
  snprintf(name, sizeof name, "M%04d.", conf);
  return board_dir + "/MWORK/" + name + ext;
}
