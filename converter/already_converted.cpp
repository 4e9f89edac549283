/*
 * Stops a run, unless conversion.again is set, when its live source users all have a board user of
 * the same name. Two passes go over the source file: the first gathers name keys, by which the
 * index picks the board users to read; the second looks live names up among the names read.
 * SameNames carries names and counts from the lookup to the final message.
 */
#include "converter/already_converted.h"

#include <set>

#include "boardlib/dataset.h"
#include "boardlib/index.h"
#include "boardlib/records_internal.h"
#include "converter/convert.h"
#include "converter/run.h"
#include "converter/source_file.h"

namespace {

constexpr size_t LISTED_USERS = 3;

// Board users 4, 7 and 9 give "users 4, 7 and 9"; with two more found the text is "users 4, 7, 9
// and 2 more".
std::string users_listed(const SameNames& names) {
  int64_t more = static_cast<int64_t>(names.board_users.size() - names.first_found.size());
  std::string text = names.board_users.size() == 1 ? "user " : "users ";
  for (size_t i = 0; i < names.first_found.size(); ++i) {
    if (i > 0) text += i + 1 == names.first_found.size() && more == 0 ? " and " : ", ";
    text += std::to_string(names.first_found[i]);
  }
  if (more > 0) text += " and " + std::to_string(more) + " more";
  return text;
}

}  // namespace

// emplace leaves an existing entry alone, so the first user added under a name stays its holder.
void add_board_name(SameNames& names, const std::string& name, int32_t user) { names.first_holder.emplace(name, user); }

bool find_live_name(SameNames& names, const std::string& name) {
  ++names.live;
  auto holder = names.first_holder.find(name);
  if (holder == names.first_holder.end()) return false;
  ++names.found;
  // Two source users of one name raise found twice, but their board user is listed once.
  if (names.board_users.insert(holder->second).second && names.first_found.size() < LISTED_USERS)
    names.first_found.push_back(holder->second);
  return true;
}

bool every_live_name_found(const SameNames& names) { return names.live > 0 && names.found == names.live; }

std::string already_converted_reason(const SameNames& names, const char* spitfire_dir, const char* board_dir) {
  std::string count = names.found == 1 ? "its one user is" : "each of its " + std::to_string(names.found) + " users is";
  return count + " on the board already under the same name (" + users_listed(names) + "); brelmoxa --again " +
         spitfire_dir + " " + board_dir + " would append " + (names.found == 1 ? "it" : "them all") +
         " a second time";
}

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
    // Entries numbered 0 or past board.users are skipped, so that read_user is not asked for them.
    if (record >= 1 && record <= board.users && keys.count(index_key(board.user_index, i)) != 0)
      records.insert(record);
  }
  for (uint16_t r : records) {  // in record order
    read_user(static_cast<int16_t>(r));
    // The text is kept, not the key, since two names can share one 32-bit key.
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
    // One name the board lacks settles it: the file passes, and the remaining records need no
    // reading.
    if (!find_live_name(names, user_name_text(user))) return;
  }
  // With no live user the loop ends without a return, and live being 0 lets the file pass.
  if (every_live_name_found(names))
    report_fatal_with_detail(ALREADY_CONVERTED, "brelmoxa: SFUSERS.DAT has been converted onto this board before: " +
                                                    already_converted_reason(names, spitfire_dir, board_dir));
}
