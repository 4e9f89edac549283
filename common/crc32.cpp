#include "common/crc32.h"

#include <cstring>

namespace {

// Row 0, entry n, is the register after shifting the byte n through it eight
// times: the standard table. Row k shifts eight bits more, so that eight bytes
// are taken at a time (the journal's checksums run over megabytes); the
// register comes out exactly as byte by byte.
struct Crc32Table {
  uint32_t entry[8][256];
  constexpr Crc32Table() : entry() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entry[0][n] = c;
    }
    for (int k = 1; k < 8; ++k)
      for (uint32_t n = 0; n < 256; ++n) entry[k][n] = entry[0][entry[k - 1][n] & 0xFF] ^ (entry[k - 1][n] >> 8);
  }
};

constexpr Crc32Table crc_table;

}  // namespace

uint32_t crc32_continue(uint32_t so_far, const void* data, size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  const auto& t = crc_table.entry;
  uint32_t c = so_far ^ 0xFFFFFFFFu;
  for (; length >= 8; length -= 8, p += 8) {
    uint32_t low = c ^ (static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                        static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
    c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^ t[3][p[4]] ^
        t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; length > 0; --length, ++p) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uint32_t crc32_buffer(const void* data, size_t length) { return crc32_continue(0, data, length); }

uint32_t crc32_text(const char* text) { return crc32_buffer(text, std::strlen(text)); }
