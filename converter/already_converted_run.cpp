// The run's refusal of a file converted onto the board before, on the board's
// open files and the run's source file.
#include <set>

#include "boardlib/dataset.h"
#include "boardlib/index.h"
#include "boardlib/records_internal.h"
#include "converter/already_converted.h"
#include "converter/conversion.h"
#include "converter/source_file.h"
#include "converter/user_mapping.h"

namespace {

// The name keys of the live users, as the run would write their names.
std::set<uint32_t> live_name_keys(int64_t records) {
  std::set<uint32_t> keys;
  UserRecord user;
  for (int64_t i = 0; i < records; ++i) {
    read_source_record(i);
    if (!live_source_record()) continue;
    map_user_record(conversion.source_record, user);
    keys.insert(user_name_key(user));
  }
  return keys;
}

// The board users the user index holds under one of keys, each read to learn
// its name as it stands: only they can have a live user's name, and a board
// of thousands of users is read no further than the names the file holds.
void add_board_users_under(const std::set<uint32_t>& keys, SameNames& names) {
  std::set<uint16_t> records;
  for (size_t i = 0; i < board.users; ++i) {
    uint16_t record = index_record(board.user_index, i);
    if (record >= 1 && record <= board.users && keys.count(index_key(board.user_index, i)) != 0)
      records.insert(record);
  }
  for (uint16_t r : records) {  // in record order
    read_user(static_cast<int16_t>(r));
    add_board_name(names, user_name_text(board.user_record), r);
  }
}

}  // namespace

void refuse_already_converted(int64_t records, const char* spitfire_dir, const char* board_dir) {
  if (conversion.again || board.users == 0 || board.user_index == nullptr) return;
  SameNames names;
  add_board_users_under(live_name_keys(records), names);
  UserRecord user;
  for (int64_t i = 0; i < records; ++i) {
    read_source_record(i);
    if (!live_source_record()) continue;
    map_user_record(conversion.source_record, user);
    if (!find_live_name(names, user_name_text(user))) return;
  }
  if (every_live_name_found(names))
    report_fatal_with_detail(ALREADY_CONVERTED, "brelmoxa: SFUSERS.DAT has been converted onto this board before: " +
                                                    already_converted_reason(names, spitfire_dir, board_dir));
}
