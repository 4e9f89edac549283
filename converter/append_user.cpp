#include "converter/append_user.h"

#include <cstring>
#include <string>

#include "boardlib/dataset.h"
#include "boardlib/output.h"
#include "boardlib/share.h"
#include "common/bytes.h"
#include "common/text.h"
#include "converter/index_build.h"
#include "converter/manifest.h"
#include "converter/run_state.h"
#include "platform/platform.h"
#include "recovery/journal.h"
#include "rules/plan.h"

namespace {

// The next record's number: after the users at startup, those of other
// programs kept during the run, and the run's own.
int16_t next_record_number() {
  int64_t next = static_cast<int64_t>(board.users) + static_cast<int64_t>(conversion.others) +
                 static_cast<int64_t>(conversion.converted) + 1;
  if (!users_fit(next, 0)) report_fatal(TOO_MANY_USERS);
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

// length: what the file holds now; reach: what the run knows it held.
[[noreturn]] void report_shortened(BoardFileId file, int64_t length, int64_t reach) {
  report_fatal_with_detail(file_message(MESSAGE_SHORTENED, file), std::string(board_file(file).name) + " is " +
                                                                     std::to_string(length) +
                                                                     " bytes long now; it held at least " +
                                                                     std::to_string(reach));
}

int16_t append_converted_user() {
  for (;;) {
    int16_t number = next_record_number();
    SlotState state = append_user(number);
    if (state == SLOT_FREE) return number;
    if (state == SLOT_SHORT)
      report_shortened(FILE_USERS_DAT, host_length(board.users_stream),
                       (static_cast<int64_t>(number) - 1) * static_cast<int64_t>(USER_RECORD_SIZE));
    keep_users_of_other_programs(number);
  }
}

// The place of a converted user's supplement record is that user's own, since
// nobody else's user stands at that number: it is written as it comes, in one
// transfer, and whether USERS.SUP was cut short meanwhile is looked at once,
// at the end.
void append_empty_supplement(int16_t number) {
  write_empty_user_sup(number);
  int64_t reach = static_cast<int64_t>(number) * static_cast<int64_t>(board.user_sup_size);
  if (reach > conversion.supplements_reach) conversion.supplements_reach = reach;
}

}  // namespace

void append_user_record() {
  int16_t number = append_converted_user();
  ++conversion.converted;
  append_empty_supplement(number);
  note_converted_user(conversion.record_position, number, board.user_record);
  printf("Converted: %s\n", shown_name(reinterpret_cast<const char*>(board.user_record), stdout).c_str());
  output_line_done();
}

void settle_user_files() {
  for (;;) {
    int64_t end = static_cast<int64_t>(keyed_records()) * static_cast<int64_t>(USER_RECORD_SIZE);
    uint32_t position = static_cast<uint32_t>(end);
    // A lock held for good is told as every lock given up is, after the message.
    if (!share_lock(board.users_stream, position, USER_RECORD_SIZE))
      report_fatal(file_message(MESSAGE_WRITE_FAILED, FILE_USERS_DAT));
    int64_t length = host_length(board.users_stream);
    if (length >= 0 && length < end + static_cast<int64_t>(USER_RECORD_SIZE) && length >= end) break;
    share_unlock(board.users_stream, position, USER_RECORD_SIZE);
    if (length < 0) report_fatal(file_message(MESSAGE_READ_FAILED, FILE_USERS_DAT));
    if (length < end) report_shortened(FILE_USERS_DAT, length, end);
    key_users_of_other_programs(static_cast<int16_t>(keyed_records() + 1));
  }
  int64_t supplements = host_length(board.users_sup_stream);
  if (supplements >= 0 && supplements < conversion.supplements_reach)
    report_shortened(FILE_USERS_SUP, supplements, conversion.supplements_reach);
  if (!host_same_file(board.users_stream, board_file_path(FILE_USERS_DAT).c_str()))
    report_fatal(file_message(MESSAGE_REPLACED, FILE_USERS_DAT));
  if (!host_same_file(board.users_sup_stream, board_file_path(FILE_USERS_SUP).c_str()))
    report_fatal(file_message(MESSAGE_REPLACED, FILE_USERS_SUP));
}
