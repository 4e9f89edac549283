/*
 * Foresees what a conversion would do with users who are on the board already. One function
 * streams the Spitfire file, matches its live names against the board and words the refusal of a
 * file converted before. The other takes the board as it would stand after a conversion that goes
 * ahead, and words a warning about names held twice and about which record a lookup would then
 * reach. Both return an empty string when there is nothing to report.
 */
#include "boardcheck/second_run.h"

#include <map>
#include <set>

#include "boardcheck/report.h"
#include "boardlib/formats.h"
#include "boardlib/index.h"
#include "boardlib/records_internal.h"
#include "common/crc32.h"
#include "converter/already_converted.h"
#include "converter/convert.h"
#include "converter/source_record.h"

namespace {

// The live users of the file as the run would write their names, or false
// when the file cannot be read or holds more than at_most of them (a file the
// run refuses as too many first, and whose names are not kept).
bool live_names(RecordReader& source, int64_t at_most, std::vector<std::string>* names) {
  // One buffer serves every record: each is mapped to the board's layout only to get its name in
  // the form the run would write.
  uint8_t user[USER_RECORD_SIZE];
  for (int64_t i = 0; i < source.records; ++i) {
    const uint8_t* record = record_at(source, i);
    if (record == nullptr) return false;
    if (!source_record_live(record)) continue;
    // Tested before the name is added, so a file with exactly at_most live users still passes and
    // the next live one fails it. Records that are not live take no room.
    if (static_cast<int64_t>(names->size()) == at_most) return false;
    map_user_record(record, user);
    names->push_back(user_name_text(user));
  }
  return true;
}

}  // namespace

std::string already_converted_refusal(const BoardImage& b, RecordReader& source, const char* spitfire_dir,
                                      const char* board_dir) {
  size_t entries = b.users_idx.size() / INDEX_ENTRY_SIZE;
  // An empty board, one past the record limit or one whose index has fewer entries than users gets
  // no refusal here. The test also keeps the index loop below inside users_idx.
  if (b.user_count == 0 || b.user_count > MAX_RECORD_NUMBER || entries < static_cast<size_t>(b.user_count)) return "";
  std::vector<std::string> live;
  if (!live_names(source, MAX_RECORD_NUMBER - b.user_count, &live) || live.empty()) return "";
  // The board users the run weighs: those its user index holds under a live
  // user's name key, as it loads the index.
  std::set<uint32_t> keys;
  for (const std::string& name : live) keys.insert(crc32_buffer(name.data(), name.size()));
  std::set<int32_t> held;
  for (size_t i = 0; i < static_cast<size_t>(b.user_count); ++i) {
    uint16_t record = index_record(b.users_idx.data(), i);
    // A record number outside 1 to user_count is skipped, because it is used below to index the
    // names array.
    if (record >= 1 && record <= b.user_count && keys.count(index_key(b.users_idx.data(), i)) != 0)
      held.insert(record);
  }
  // The set hands over each board record once and in ascending order, even if several index
  // entries point to it.
  SameNames names;
  for (int32_t r : held) add_board_name(names, b.users.names[static_cast<size_t>(r - 1)], r);
  for (const std::string& name : live)
    if (!find_live_name(names, name)) return "";
  if (!every_live_name_found(names)) return "";
  return run_message(ALREADY_CONVERTED) + ": " + already_converted_reason(names, spitfire_dir, board_dir);
}

namespace {

// "a, b and c", or "a, b, c and 5 more" past the first few.
std::string listed(const std::vector<std::string>& items, int64_t count) {
  // count is the full number and items holds only the first few: 3 items with a count of 5 end in
  // "and 2 more".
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
  // The first user already there of each name (and alias, while the board keeps aliases).
  std::map<std::string, int64_t> first_on_board;
  // Walks downwards so that the lowest record is written last and stays: for a name held by users
  // 2 and 5, the map ends with 2.
  for (int64_t r = old_users; r >= 1; --r) {
    first_on_board[after.names[static_cast<size_t>(r - 1)]] = r;
    if (tables.aliases) first_on_board[after.aliases[static_cast<size_t>(r - 1)]] = r;
  }
  // New users follow the old ones, so with 10 old users record 11 is entry 0 of source_record.
  auto record_of = [&](int64_t r) {
    return "Spitfire record " + std::to_string(source_record[static_cast<size_t>(r - old_users - 1)]);
  };
  std::vector<std::string> sharing, reaching;
  int64_t shared = 0, reached = 0;
  std::map<std::string, bool> looked_up;
  int64_t total = static_cast<int64_t>(after.names.size());
  for (int64_t r = old_users + 1; r <= total; ++r) {
    const std::string& name = after.names[static_cast<size_t>(r - 1)];
    bool sharing_alias = tables.aliases && first_on_board.count(after.aliases[static_cast<size_t>(r - 1)]) != 0;
    // A user who shares both name and alias is counted once. Users past the first LISTED_ITEMS are
    // counted but not listed.
    if ((first_on_board.count(name) != 0 || sharing_alias) && ++shared <= static_cast<int64_t>(LISTED_ITEMS))
      sharing.push_back(record_of(r) + " " + quoted(name));
    for (bool alias : {false, true}) {
      if (alias && !tables.aliases) continue;
      const std::string& text = alias ? after.aliases[static_cast<size_t>(r - 1)] : name;
      auto there = first_on_board.find(text);
      // Each shared text is looked up once, so reached counts distinct texts while shared counts
      // users: two new users with the same taken name add 2 to shared but at most 1 to reached.
      if (there == first_on_board.end() || !looked_up.emplace(text, true).second) continue;
      int16_t found = look_up_text(tables, text);
      // Only a result among the new records means that the lookup has moved away from the user
      // already there.
      if (found <= old_users || found > total) continue;
      if (++reached <= static_cast<int64_t>(LISTED_ITEMS))
        reaching.push_back((alias && text != name ? "the alias " : "") + quoted(text) + " would reach user " +
                           std::to_string(found) + " (" + record_of(found) + "), not user " +
                           std::to_string(there->second));
    }
  }
  if (shared == 0) return "";
  std::string line = grouped_count(shared, "user", "users") + " to convert would share " +
                     (shared == 1 ? "its name" : "their names") + " with a user already on the board: " +
                     listed(sharing, shared) + "; ";
  if (reached == 0) return line + "a lookup by name would still find the user already there";
  return line + "a lookup by name would then reach the new copy for " + grouped_count(reached, "name", "names") +
         ", whose callers would log on to an account that is not theirs: " + listed(reaching, reached);
}
