/*
 * Foresees how a conversion would treat Spitfire users whom the board may already hold.
 * weigh_spitfire_file goes through the source once and fills a FileOnBoard, from which
 * already_converted_refusal makes its text. names_shared_with_board works on the board as it would
 * stand afterwards, old users first and converted ones behind them, and fills a single Finding
 * with counts and listed examples.
 */
#include "boardcheck/converted_before_preview.h"

#include <algorithm>
#include <map>

#include "boardcheck/report.h"
#include "boardlib/formats.h"
#include "boardlib/index.h"
#include "rules/source_record.h"
#include "rules/user_mapping.h"

bool weigh_spitfire_file(const BoardImage& b, RecordReader& source, bool weigh, FileOnBoard* file) {
  if (weigh && index_loads(b, false) && b.user_count > 0)
    weigh_against_board(*file, b.users_idx.data(), static_cast<size_t>(b.user_count));
  // The record numbers still free: a board two short of MAX_RECORD_NUMBER gives 2, and one beyond
  // it gives 0 rather than a negative limit.
  file->keep_at_most = std::max<int64_t>(0, MAX_RECORD_NUMBER - b.user_count);
  // Users are numbered from 1 but stored from offset 0, so user 3 starts at 2 * USER_RECORD_SIZE.
  // The pointer leads into b itself.
  BoardUserReader reader = [&b](int32_t user) {
    return b.users_dat.data() + static_cast<size_t>(user - 1) * USER_RECORD_SIZE;
  };
  uint8_t user[USER_RECORD_SIZE];
  for (int64_t i = 0; i < source.records; ++i) {
    const uint8_t* record = record_at(source, i);
    if (record == nullptr) return false;
    if (!source_record_live(record)) continue;
    map_user_record(record, user);
    weigh_live_user(*file, i, user, reader);
  }
  forget_board_records(*file);
  return true;
}

std::string already_converted_refusal(const FileOnBoard& file, const char* spitfire_dir, const char* board_dir) {
  if (file.on_board.empty()) return "";
  return run_message(ALREADY_CONVERTED) + ": " + already_converted_reason(file, spitfire_dir, board_dir);
}

bool names_shared_with_board(const BoardUsers& after, int64_t old_users, const IndexTables& tables, Finding* shared) {
  // The first user already there of each name (and alias, while the board keeps aliases).
  std::map<std::string, int64_t> first_on_board;
  // Runs downwards so that the lowest number is written last and stays: where users 1 and 3 hold
  // one name, its entry ends as 1.
  for (int64_t r = old_users; r >= 1; --r) {
    first_on_board[after.names[static_cast<size_t>(r - 1)]] = r;
    if (tables.aliases) first_on_board[after.aliases[static_cast<size_t>(r - 1)]] = r;
  }
  *shared = Finding{.id = NAMES_SHARED_WITH_BOARD};
  std::map<std::string, bool> looked_up;
  int64_t total = static_cast<int64_t>(after.names.size());
  for (int64_t r = old_users + 1; r <= total; ++r) {
    const std::string& name = after.names[static_cast<size_t>(r - 1)];
    bool sharing_alias = tables.aliases && first_on_board.count(after.aliases[static_cast<size_t>(r - 1)]) != 0;
    // The count goes on past LISTED_ITEMS; only the list stops there.
    if ((first_on_board.count(name) != 0 || sharing_alias) && ++shared->count <= static_cast<int64_t>(LISTED_ITEMS))
      shared->numbers.push_back(r);
    for (bool alias : {false, true}) {
      if (alias && !tables.aliases) continue;
      const std::string& text = alias ? after.aliases[static_cast<size_t>(r - 1)] : name;
      auto there = first_on_board.find(text);
      if (there == first_on_board.end() || !looked_up.emplace(text, true).second) continue;
      int16_t found = look_up_text(tables, text);
      // A result up to old_users is no new copy, and one past total is no user of this board.
      if (found <= old_users || found > total) continue;
      if (++shared->other_count <= static_cast<int64_t>(LISTED_ITEMS))
        shared->texts.push_back(
            UserText{.user = r, .alias = alias && text != name, .reached = found, .first = there->second});
    }
  }
  if (shared->other_count > 0) shared->id = NAMES_REACHING_NEW_COPIES;
  return shared->count > 0;
}
