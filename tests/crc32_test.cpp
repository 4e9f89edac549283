/*
 * Checks the CRC-32 of a terminated text and of a counted buffer against the standard check value,
 * against each other, and against zlib.
 */
#include <gtest/gtest.h>

#include <random>
#include <zlib.h>

#include "common/crc32.h"

TEST(Crc32, StandardCheckValue) {
  EXPECT_EQ(crc32_text("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32_buffer("123456789", 9), 0xCBF43926u);
}

TEST(Crc32, EmptyTextIsZero) { EXPECT_EQ(crc32_text(""), 0u); }

TEST(Crc32, TextStopsAtItsTerminator) {
  const char text[] = "JOHN SMITH\0trailing";
  EXPECT_EQ(crc32_text(text), crc32_buffer("JOHN SMITH", 10));
}

TEST(Crc32, AgreesWithZlibOnRandomBuffers) {
  // The fixed seed repeats the same 200 buffers on each run; lengths go from 0 to 999, so a
  // failure can be reproduced.
  std::mt19937 random(20261222);
  for (int round = 0; round < 200; ++round) {
    std::vector<unsigned char> data(random() % 1000);
    for (unsigned char& b : data) b = static_cast<unsigned char>(random());
    uLong expected = crc32(0L, data.data(), static_cast<uInt>(data.size()));
    ASSERT_EQ(crc32_buffer(data.data(), data.size()), expected) << "length " << data.size();
  }
}
