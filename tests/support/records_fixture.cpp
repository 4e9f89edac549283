/*
 * Makes repeatable byte strings, and joins or cuts them as copies.
 */
#include "tests/support/records_fixture.h"

Bytes pattern(size_t length, uint8_t seed) {
  Bytes b(length);
  // Without i / 251 the bytes would repeat every 256, making all 256-byte records alike.
  for (size_t i = 0; i < length; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return b;
}

Bytes joined(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes slice(const Bytes& b, size_t from, size_t length) {
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + length));
}
