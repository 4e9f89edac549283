/*
 * Foresees what converting a Spitfire file would do to a board that may hold some of its users
 * already. One pass maps each live source record to a board user record and weighs it against the
 * users there, and the refusal text is then built from that result. For a run that goes ahead, a
 * separate check compares the names and aliases of the new users with the old ones and asks the
 * index tables whom a lookup would reach.
 */
#include "boardcheck/second_run.h"

#include <algorithm>
#include <map>

#include "boardcheck/report.h"
#include "boardlib/formats.h"
#include "boardlib/index.h"
#include "boardlib/records_internal.h"
#include "converter/user_mapping.h"
#include "converter/source_record.h"

bool weigh_spitfire_file(const BoardImage& b, RecordReader& source, bool weigh, FileOnBoard* file) {
  size_t entries = b.users_idx.size() / INDEX_ENTRY_SIZE;
  bool loadable = b.user_count <= MAX_RECORD_NUMBER && entries >= static_cast<size_t>(b.user_count);
  // The board's index is used only when it has an entry for every user, since a shorter one would
  // be read past its end.
  if (weigh && loadable && b.user_count > 0)
    weigh_against_board(*file, b.users_idx.data(), static_cast<size_t>(b.user_count));
  file->keep_at_most = std::max<int64_t>(0, MAX_RECORD_NUMBER - b.user_count);
  // User numbers start at 1, so user 3 lies two records into the image; a number outside the
  // board's users would point outside it.
  BoardUserReader reader = [&b](int32_t user) {
    return b.users_dat.data() + static_cast<size_t>(user - 1) * USER_RECORD_SIZE;
  };
  uint8_t user[USER_RECORD_SIZE];
  for (int64_t i = 0; i < source.records; ++i) {
    const uint8_t* record = record_at(source, i);
    // One unreadable record ends the pass with false, and file then covers only the records before
    // it.
    if (record == nullptr) return false;
    if (!source_record_live(record)) continue;
    map_user_record(record, user);
    weigh_live_user(*file, i, user, reader);
  }
  forget_board_records(*file);
  return true;
}

std::string already_converted_refusal(const FileOnBoard& file, const char* spitfire_dir, const char* board_dir) {
  // An empty on_board means there is nothing to refuse, which the caller sees as an empty text.
  if (file.on_board.empty()) return "";
  return run_message(ALREADY_CONVERTED) + ": " + already_converted_reason(file, spitfire_dir, board_dir);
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
                                    const std::vector<int64_t>& source_record, const IndexTables& tables) {
  // The first user already there of each name (and alias, while the board keeps aliases).
  std::map<std::string, int64_t> first_on_board;
  // Runs downwards so that the lowest user number is written last and wins where several users
  // hold the same name.
  for (int64_t r = old_users; r >= 1; --r) {
    first_on_board[after.names[static_cast<size_t>(r - 1)]] = r;
    if (tables.aliases) first_on_board[after.aliases[static_cast<size_t>(r - 1)]] = r;
  }
  auto record_of = [&](int64_t r) {
    // With 100 old users, user 101 comes from source_record[0].
    return "Spitfire record " + std::to_string(source_record[static_cast<size_t>(r - old_users - 1)]);
  };
  std::vector<std::string> sharing, reaching;
  int64_t shared = 0, reached = 0;
  std::map<std::string, bool> looked_up;
  int64_t total = static_cast<int64_t>(after.names.size());
  for (int64_t r = old_users + 1; r <= total; ++r) {
    const std::string& name = after.names[static_cast<size_t>(r - 1)];
    bool sharing_alias = tables.aliases && first_on_board.count(after.aliases[static_cast<size_t>(r - 1)]) != 0;
    // The count goes up for every sharing user, but only the first LISTED_ITEMS are kept as text.
    if ((first_on_board.count(name) != 0 || sharing_alias) && ++shared <= static_cast<int64_t>(LISTED_ITEMS))
      sharing.push_back(record_of(r) + " " + quoted(name));
    for (bool alias : {false, true}) {
      if (alias && !tables.aliases) continue;
      const std::string& text = alias ? after.aliases[static_cast<size_t>(r - 1)] : name;
      auto there = first_on_board.find(text);
      // Each text held on the board is looked up once, so an alias equal to the name, or a name
      // repeated among the new users, is not counted twice.
      if (there == first_on_board.end() || !looked_up.emplace(text, true).second) continue;
      int16_t found = look_up_text(tables, text);
      // Only a lookup that lands on a newly converted user counts as reached.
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
