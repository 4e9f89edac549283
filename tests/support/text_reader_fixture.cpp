/*
 * Folds a file held in memory, using a table filled from the back so that a long run of CRs is not
 * scanned again for each CR in it, and builds inputs by laying a pattern over plain filler.
 */
#include "tests/support/text_reader_fixture.h"

std::vector<int> reference_fold(const Bytes& in) {
  size_t n = in.size();
  // first_non_cr[i]: the first position at or after i that holds no CR.
  std::vector<size_t> first_non_cr(n + 1, n);
  for (size_t i = n; i-- > 0;) first_non_cr[i] = in[i] == '\r' ? first_non_cr[i + 1] : i;
  std::vector<int> out;
  for (size_t i = 0; i < n && in[i] != 26;) {
    if (in[i] == '\r') {
      // For CR CR LF at 0 to 2, first_non_cr[1] is 2: one LF comes out and i moves to 3.
      size_t after = first_non_cr[i + 1];
      if (after < n && in[after] == '\n') {
        out.push_back('\n');
        i = after + 1;
        continue;
      }
    }
    out.push_back(in[i]);
    ++i;
  }
  return out;
}

Bytes filler(size_t length) {
  Bytes b(length);
  for (size_t i = 0; i < length; ++i) b[i] = (i % 61 == 60) ? '\n' : static_cast<uint8_t>('a' + i % 26);
  return b;
}

Bytes with_pattern(size_t length, size_t offset, const std::string& pattern) {
  Bytes b = filler(length);
  for (size_t i = 0; i < pattern.size() && offset + i < length; ++i) b[offset + i] = static_cast<uint8_t>(pattern[i]);
  return b;
}
