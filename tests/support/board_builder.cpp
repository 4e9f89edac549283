/*
 * Runs zlib's crc32 over the text's bytes; empty text gives 0.
 */
#include "tests/support/board_builder.h"

#include <zlib.h>

uint32_t reference_crc(const std::string& text) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}
