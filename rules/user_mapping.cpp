#include "rules/user_mapping.h"

#include <algorithm>
#include <cstring>

#include "boardlib/formats.h"
#include "common/bytes.h"
#include "common/text.h"

namespace {

enum Treatment { AS_IS, PROPER_CASE, DASHES_TO_SLASHES };

struct TextField {
  size_t target;  // offset in the user record
  size_t room;    // bytes up to the next field, terminator included
  size_t source;  // offset of the counted text in the source record
  Treatment treatment;
  const char* holds;  // what the text is, for the operator
};

// In the order the fields are written; the alias at 200 is written last.
const TextField TEXT_FIELDS[] = {
    {0, 31, 0, PROPER_CASE, "name"},
    {31, 16, 62, PROPER_CASE, "city"},
    {47, 31, 31, PROPER_CASE, "street address"},
    {78, 13, 92, AS_IS, "password"},
    {91, 9, 105, DASHES_TO_SLASHES, "first date"},
    {100, 9, 143, DASHES_TO_SLASHES, "second date"},
    {109, 15, 77, DASHES_TO_SLASHES, "phone number"},
    {124, 9, 281, DASHES_TO_SLASHES, "third date"},
    {USER_ALIAS_OFFSET, 31, 0, AS_IS, "name"},
};

struct IntegerField {
  size_t target;
  size_t source;
  int width;  // bytes at the source; the target has the same width
};

const IntegerField INTEGER_FIELDS[] = {
    {133, 114, 2}, {135, 132, 2}, {137, 134, 2}, {165, 116, 4},
    {169, 120, 4}, {173, 124, 4}, {177, 128, 4},
};

}  // namespace

void map_user_record(const uint8_t* source, uint8_t* user) {
  memset(user, 0, USER_RECORD_SIZE);
  for (const TextField& field : TEXT_FIELDS) {
    char* text = reinterpret_cast<char*>(user + field.target);
    copy_counted_text(text, field.room, source + field.source);
    if (field.treatment == PROPER_CASE) proper_case(text);
    if (field.treatment == DASHES_TO_SLASHES) dashes_to_slashes(text);
  }
  for (const IntegerField& field : INTEGER_FIELDS)
    memcpy(user + field.target, source + field.source, static_cast<size_t>(field.width));
  // The 16-bit counter widens to 32 bits with the upper half 0.
  put_u32(user + USER_COUNTER_OFFSET, get_u16(source + 310));
}

bool same_converted_fields(const uint8_t* a, const uint8_t* b) {
  for (const TextField& field : TEXT_FIELDS) {
    const char* text_a = reinterpret_cast<const char*>(a + field.target);
    const char* text_b = reinterpret_cast<const char*>(b + field.target);
    size_t length = strnlen(text_a, field.room);
    if (length != strnlen(text_b, field.room) || memcmp(text_a, text_b, length) != 0) return false;
  }
  for (const IntegerField& field : INTEGER_FIELDS)
    if (memcmp(a + field.target, b + field.target, static_cast<size_t>(field.width)) != 0) return false;
  return memcmp(a + USER_COUNTER_OFFSET, b + USER_COUNTER_OFFSET, 4) == 0;
}

namespace {

bool same_text(const uint8_t* a, const uint8_t* b, size_t room) {
  size_t length = strnlen(reinterpret_cast<const char*>(a), room);
  return length == strnlen(reinterpret_cast<const char*>(b), room) && memcmp(a, b, length) == 0;
}

// The fields a person gives once, at his registration, besides his name: by
// their offsets in the user record.
const size_t LASTING_FIELDS[] = {USER_ALIAS_OFFSET, 47, 31, 109};
constexpr int LASTING_FIELDS_AGREEING = 3;

const TextField& text_field_at(size_t target) {
  for (const TextField& field : TEXT_FIELDS)
    if (field.target == target) return field;
  return TEXT_FIELDS[0];
}

}  // namespace

bool same_person(const uint8_t* converted, const uint8_t* on_board) {
  if (!same_text(converted, on_board, text_field_at(0).room)) return false;
  int agreeing = 0;
  for (size_t target : LASTING_FIELDS)
    if (same_text(converted + target, on_board + target, text_field_at(target).room)) ++agreeing;
  return agreeing >= LASTING_FIELDS_AGREEING;
}

std::vector<size_t> cut_source_texts(const uint8_t* source) {
  std::vector<size_t> cut;
  for (const TextField& field : TEXT_FIELDS) {
    if (!counted_text_cut(field.room, source + field.source)) continue;
    if (std::find(cut.begin(), cut.end(), field.source) == cut.end()) cut.push_back(field.source);
  }
  return cut;
}

const char* source_field_name(size_t source_offset) {
  for (const TextField& field : TEXT_FIELDS)
    if (field.source == source_offset) return field.holds;
  return "text";
}
