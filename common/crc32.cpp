/*
 * Computes CRC-32 a byte at a time from a table built at compile time.
 */
#include "common/crc32.h"

#include <cstring>

namespace {

// Entry n is the register after shifting the byte n through it eight times.
struct Crc32Table {
  uint32_t entry[256];
  constexpr Crc32Table() : entry() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entry[n] = c;
    }
  }
};

constexpr Crc32Table crc_table;

}  // namespace

uint32_t crc32_continue(uint32_t so_far, const void* data, size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // Undoes the complement that ended the earlier part, so the register goes on where it stopped;
  // so_far 0 gives the all-ones preset.
  uint32_t c = so_far ^ 0xFFFFFFFFu;
  // The low byte picks the entry, since the register shifts right.
  for (size_t i = 0; i < length; ++i) c = crc_table.entry[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uint32_t crc32_buffer(const void* data, size_t length) { return crc32_continue(0, data, length); }

uint32_t crc32_text(const char* text) { return crc32_buffer(text, std::strlen(text)); }
