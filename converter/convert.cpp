#include "converter/convert.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "boardlib/dataset.h"
#include "boardlib/records_internal.h"
#include "boardlib/share.h"
#include "common/bytes.h"
#include "common/text.h"
#include "converter/index_build.h"
#include "converter/run.h"
#include "platform/platform.h"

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

namespace {

// The next record's number: after the users at startup, those of other
// programs kept during the run, and the run's own.
int16_t next_record_number() {
  int32_t next = static_cast<int32_t>(board.users) + static_cast<int32_t>(conversion.others) +
                 static_cast<int32_t>(conversion.converted) + 1;
  if (next > MAX_RECORD_NUMBER) report_fatal(TOO_MANY_USERS);
  return static_cast<int16_t>(next);
}

// A user that another program appended while the run goes on is that
// program's: the run keys it into both tables and writes its own users after
// it. Its record passes through board.user_record, so the run's own is kept aside.
void keep_users_of_other_programs(int16_t from) {
  UserRecord converted;
  memcpy(converted, board.user_record, USER_RECORD_SIZE);
  key_users_of_other_programs(from);
  memcpy(board.user_record, converted, USER_RECORD_SIZE);
}

[[noreturn]] void report_shortened(const char* name) {
  report_fatal((std::string("File shortened by another program: ") + name).c_str());
}

int16_t append_converted_user() {
  for (;;) {
    int16_t number = next_record_number();
    SlotState state = append_user(number);
    if (state == SLOT_FREE) return number;
    if (state == SLOT_SHORT) report_shortened("USERS.DAT");
    keep_users_of_other_programs(number);
  }
}

// The place of a converted user's supplement record is that user's own, since
// nobody else's user stands at that number: it is written as it comes, and
// whether USERS.SUP was cut short meanwhile is looked at once, at the end.
void append_empty_supplement(int16_t number) {
  write_user_sup(number);
  int64_t reach = static_cast<int64_t>(number) * static_cast<int64_t>(board.user_sup_size);
  if (reach > conversion.supplements_reach) conversion.supplements_reach = reach;
}

}  // namespace

void convert_record() {
  map_user_record(conversion.source_record, board.user_record);
  int16_t number = append_converted_user();
  ++conversion.converted;
  append_empty_supplement(number);
  printf("Converted: %s\n", reinterpret_cast<const char*>(board.user_record));
}

void settle_user_files() {
  for (;;) {
    int64_t end = static_cast<int64_t>(keyed_records()) * static_cast<int64_t>(USER_RECORD_SIZE);
    uint32_t position = static_cast<uint32_t>(end);
    // A lock held for good is told as every lock given up is, after the message.
    if (!share_lock(board.users_stream, position, USER_RECORD_SIZE)) report_fatal("Disk write error: USERS.DAT");
    int64_t length = host_length(board.users_stream);
    if (length >= 0 && length < end + static_cast<int64_t>(USER_RECORD_SIZE) && length >= end) break;
    share_unlock(board.users_stream, position, USER_RECORD_SIZE);
    if (length < 0) report_fatal("Disk read error: USERS.DAT");
    if (length < end) report_shortened("USERS.DAT");
    key_users_of_other_programs(static_cast<int16_t>(keyed_records() + 1));
  }
  int64_t supplements = host_length(board.users_sup_stream);
  if (supplements >= 0 && supplements < conversion.supplements_reach) report_shortened("USERS.SUP");
  if (!host_same_file(board.users_stream, board_path("\\MWORK\\USERS.DAT").c_str()))
    report_fatal("File replaced by another program: USERS.DAT");
  if (!host_same_file(board.users_sup_stream, board_path("\\MWORK\\USERS.SUP").c_str()))
    report_fatal("File replaced by another program: USERS.SUP");
}
