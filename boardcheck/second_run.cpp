#include "boardcheck/second_run.h"

#include <map>

#include "boardcheck/report.h"
#include "boardlib/formats.h"
#include "boardlib/index.h"
#include "boardlib/records_internal.h"
#include "converter/already_converted.h"
#include "converter/convert.h"
#include "converter/source_record.h"

std::string already_converted_refusal(const BoardImage& b, RecordReader& source, const char* spitfire_dir,
                                      const char* board_dir) {
  if (b.user_count == 0 || b.user_count > MAX_RECORD_NUMBER) return "";
  SameNames names;
  for (size_t i = 0; i < b.users.names.size(); ++i) add_board_name(names, b.users.names[i], static_cast<int32_t>(i + 1));
  uint8_t user[USER_RECORD_SIZE];
  for (int64_t i = 0; i < source.records; ++i) {
    const uint8_t* record = record_at(source, i);
    if (record == nullptr) return "";
    if (!source_record_live(record)) continue;
    map_user_record(record, user);
    if (!pair_live_name(names, user_name_text(user))) return "";
  }
  if (!every_live_name_paired(names)) return "";
  return run_message(ALREADY_CONVERTED) + ": " + already_converted_reason(names, spitfire_dir, board_dir);
}

namespace {

// "a, b and c", or "a, b, c and 5 more" past the first few.
std::string listed(const std::vector<std::string>& items, int64_t count) {
  std::string text;
  int64_t more = count - static_cast<int64_t>(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() && more == 0 ? " and " : ", ";
    text += items[i];
  }
  if (more > 0) text += " and " + grouped_number(more) + " more";
  return text;
}

}  // namespace

std::string names_shared_with_board(const BoardUsers& after, int64_t old_users,
                                    const std::vector<int64_t>& source_record, const LookupTables& tables) {
  std::map<std::string, int64_t> first_on_board;
  for (int64_t r = old_users; r >= 1; --r) first_on_board[after.names[static_cast<size_t>(r - 1)]] = r;
  std::vector<std::string> sharing, reaching;
  int64_t shared = 0, reached = 0;
  std::map<std::string, bool> looked_up;
  int64_t total = static_cast<int64_t>(after.names.size());
  for (int64_t r = old_users + 1; r <= total; ++r) {
    const std::string& name = after.names[static_cast<size_t>(r - 1)];
    auto there = first_on_board.find(name);
    if (there == first_on_board.end()) continue;
    std::string record = "Spitfire record " + std::to_string(source_record[static_cast<size_t>(r - old_users - 1)]);
    if (++shared <= static_cast<int64_t>(LISTED_ITEMS)) sharing.push_back(record + " " + quoted(name));
    if (!looked_up.emplace(name, true).second) continue;
    int16_t found = look_up_text(tables, name);
    if (found <= old_users || found > total) continue;
    std::string source = "Spitfire record " + std::to_string(source_record[static_cast<size_t>(found - old_users - 1)]);
    if (++reached <= static_cast<int64_t>(LISTED_ITEMS))
      reaching.push_back(quoted(name) + " would reach user " + std::to_string(found) + " (" + source +
                         "), not user " + std::to_string(there->second));
  }
  if (shared == 0) return "";
  std::string line = grouped_count(shared, "user", "users") + " to convert would share " +
                     (shared == 1 ? "its name" : "their names") + " with a user already on the board: " +
                     listed(sharing, shared) + "; ";
  if (reached == 0) return line + "a lookup by name would still find the user already there";
  return line + "a lookup by name would then reach the new copy for " + grouped_count(reached, "name", "names") +
         ", whose callers would log on to an account that is not theirs: " + listed(reaching, reached);
}
