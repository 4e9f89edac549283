/*
 * Byte-by-byte text helpers working in the caller's own buffers: a length-prefixed field becomes a
 * NUL-terminated one, which the case and dash functions then edit in place without changing its
 * length. Letters are matched by ASCII range, so bytes from 0x80 up pass unchanged.
 */
#include "common/text.h"

namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

size_t copy_counted_text(char* dest, size_t room, const uint8_t* counted) {
  size_t length = counted[0];
  // With room 31, a length byte of 200 is taken as 30, which leaves dest[30] for the terminator.
  if (length > room - 1) length = room - 1;
  for (size_t i = 0; i < length; ++i) dest[i] = static_cast<char>(counted[1 + i]);
  dest[length] = 0;
  return length;
}

bool counted_text_cut(size_t room, const uint8_t* counted) {
  return static_cast<size_t>(counted[0]) > room - 1;
}

void proper_case(char* text) {
  bool word_start = true;
  for (char* p = text; *p != 0; ++p) {
    if (*p == ' ') {
      word_start = true;
      continue;
    }
    *p = word_start ? ascii_upper(*p) : ascii_lower(*p);
    word_start = false;
  }
}

void dashes_to_slashes(char* text) {
  for (char* p = text; *p != 0; ++p)
    if (*p == '-') *p = '/';
}

void upper_case(char* text) {
  for (char* p = text; *p != 0; ++p) *p = ascii_upper(*p);
}

std::string counted_words(int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}
