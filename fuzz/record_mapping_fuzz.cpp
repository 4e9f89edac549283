// The mapping of one source record onto a user record, on arbitrary bytes.
// Whatever the length bytes say, every text must end inside its field, the
// bytes no field owns must stay zero, and nothing outside the two records is
// read or written.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "boardlib/dataset.h"
#include "common/bytes.h"
#include "rules/source_record.h"
#include "rules/user_mapping.h"

namespace {

struct Field {
  size_t target;
  size_t room;
  size_t source;
  char treatment;  // 'p' proper case, 's' dashes to slashes, 'a' as is
};

const Field FIELDS[] = {
    {0, 31, 0, 'p'},    {31, 16, 62, 'p'},  {47, 31, 31, 'p'},   {78, 13, 92, 'a'},  {91, 9, 105, 's'},
    {100, 9, 143, 's'}, {109, 15, 77, 's'}, {124, 9, 281, 's'}, {200, 31, 0, 'a'},
};

struct Copied {
  size_t target;
  size_t source;
  size_t width;
};

const Copied INTEGERS[] = {{133, 114, 2}, {135, 132, 2}, {137, 134, 2}, {165, 116, 4},
                           {169, 120, 4}, {173, 124, 4}, {177, 128, 4}};

[[noreturn]] void broken(const char* what, size_t at) {
  fprintf(stderr, "record mapping broke its contract: %s (byte %zu)\n", what, at);
  abort();
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The text the field should hold, worked out afresh from the source bytes.
void expected_text(const Field& f, const uint8_t* source, char* out) {
  size_t length = source[f.source];
  if (length > f.room - 1) length = f.room - 1;
  memcpy(out, source + f.source + 1, length);
  out[length] = 0;
  bool word_start = true;
  for (size_t i = 0; i < length && out[i] != 0; ++i) {
    if (f.treatment == 's' && out[i] == '-') out[i] = '/';
    if (f.treatment != 'p') continue;
    if (out[i] == ' ') {
      word_start = true;
      continue;
    }
    out[i] = word_start ? upper(out[i]) : lower(out[i]);
    word_start = false;
  }
}

void check_record(const uint8_t* source, const uint8_t* user) {
  bool owned[USER_RECORD_SIZE] = {};
  for (const Field& f : FIELDS) {
    const void* end = memchr(user + f.target, 0, f.room);
    if (end == nullptr) broken("text not terminated inside its room", f.target);
    char want[32];
    expected_text(f, source, want);
    size_t length = source[f.source] > f.room - 1 ? f.room - 1 : source[f.source];
    if (memcmp(user + f.target, want, length + 1) != 0) broken("text differs from its source", f.target);
    for (size_t i = 0; i < f.room && f.target + i < USER_RECORD_SIZE; ++i) owned[f.target + i] = true;
  }
  for (const Copied& c : INTEGERS) {
    if (memcmp(user + c.target, source + c.source, c.width) != 0) broken("integer not copied", c.target);
    for (size_t i = 0; i < c.width; ++i) owned[c.target + i] = true;
  }
  if (get_u32(user + USER_COUNTER_OFFSET) != get_u16(source + 310)) broken("counter not widened", 181);
  for (size_t i = 0; i < 4; ++i) owned[USER_COUNTER_OFFSET + i] = true;
  for (size_t i = 139; i <= 164; ++i)
    if (user[i] != 0) broken("byte 139-164 not zero", i);
  for (size_t i = 185; i <= 199; ++i)
    if (user[i] != 0) broken("byte 185-199 not zero", i);
  // Past a field's terminator its room holds copied bytes; everything that no
  // field owns is zero.
  for (size_t i = 0; i < USER_RECORD_SIZE; ++i)
    if (!owned[i] && user[i] != 0) broken("byte outside every field not zero", i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both records on the heap, exactly sized: AddressSanitizer sees a byte
  // read or written past either one.
  std::unique_ptr<uint8_t[]> source(new uint8_t[SOURCE_RECORD_SIZE]());
  memcpy(source.get(), data, size < SOURCE_RECORD_SIZE ? size : SOURCE_RECORD_SIZE);
  uint8_t source_copy[SOURCE_RECORD_SIZE];
  memcpy(source_copy, source.get(), SOURCE_RECORD_SIZE);
  std::unique_ptr<uint8_t[]> user(new uint8_t[USER_RECORD_SIZE]);
  // Stale bytes from the record before must not survive the mapping.
  memset(user.get(), 0xEE, USER_RECORD_SIZE);

  map_user_record(source.get(), user.get());

  if (memcmp(source_copy, source.get(), SOURCE_RECORD_SIZE) != 0) broken("changed the source record", 0);
  check_record(source_copy, user.get());
  return 0;
}
