// The journal's parser on any bytes. A journal it accepts is one the run could
// have written: writing the image it read gives back the very same bytes, so
// no field is read otherwise than it is written, none is ignored, and nothing
// past the fields is let through. Each input is tried as it is and once more
// with its whole length and checksums made right, so that the fuzzer gets past
// the checksums to the fields behind them.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "rules/journal_layout.h"

namespace {

[[noreturn]] void broken(const char* what) {
  fprintf(stderr, "the journal's parser broke its contract: %s\n", what);
  abort();
}

void check(const std::vector<uint8_t>& bytes) {
  JournalImage image;
  if (parse_journal(bytes, &image) != JOURNAL_BYTES_WHOLE) return;
  size_t at = static_cast<size_t>(image.run_users_at);
  size_t length = static_cast<size_t>(image.run_users) * 256;
  if (at > bytes.size() || length > bytes.size() - at) broken("the run's users lie past the journal's end");
  std::vector<uint8_t> run_users(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + length));
  if (journal_bytes(image, run_users) != bytes) broken("a journal it accepted is not written back byte for byte");
}

std::vector<uint8_t> sealed(std::vector<uint8_t> bytes) {
  seal_journal(&bytes);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  check(bytes);
  check(sealed(bytes));
  return 0;
}
