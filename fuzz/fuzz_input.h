// Reading a fuzzer's input as a plan, front to back: single bytes for the
// choices, runs of bytes for file contents. An input that runs out reads as
// zeros and empty runs, so every input is a plan. The seed maker writes its
// seeds in the same order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct FuzzInput {
  const uint8_t* data;
  size_t size;
  size_t at = 0;

  uint8_t byte() { return at < size ? data[at++] : 0; }
  uint32_t word() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
    return v;
  }
  std::vector<uint8_t> bytes(size_t n) {
    size_t take = n < size - at ? n : size - at;
    std::vector<uint8_t> out(data + at, data + at + take);
    at += take;
    return out;
  }
  std::vector<uint8_t> rest() { return bytes(size - at); }
};
