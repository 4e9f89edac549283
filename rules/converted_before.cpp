/*
 * Matches a Spitfire file's live users against the board's users and words the outcome for the
 * operator. The user index is first reduced to a sorted list, in which each live user's name key
 * is then looked up, and a board record is fetched only when a key leads to it. All state lives in
 * the caller's FileOnBoard, so the weighing setup must run before the first live user. The wording
 * functions need only its counts and its list of matches.
 */
#include "rules/converted_before.h"

#include <algorithm>
#include <cstring>

#include "boardlib/formats.h"
#include "boardlib/index.h"
#include "common/text.h"
#include "rules/user_mapping.h"

namespace {

constexpr size_t LISTED_RANGES = 5;

// Each board user is read at most once: read_at remembers his slot in records. The pointer
// returned lasts only until the next new record is appended, since growing the vector may move its
// bytes.
const uint8_t* board_record(FileOnBoard& file, int32_t user, const BoardUserReader& reader) {
  int32_t& at = file.read_at[static_cast<size_t>(user)];
  if (at < 0) {
    const uint8_t* record = reader(user);
    at = static_cast<int32_t>(file.records.size() / USER_RECORD_SIZE);
    file.records.insert(file.records.end(), record, record + USER_RECORD_SIZE);
  }
  return file.records.data() + static_cast<size_t>(at) * USER_RECORD_SIZE;
}

// The count goes on past keep_at_most while both lists stop there, so new_users can exceed the
// size of to_convert.
void note_new_user(FileOnBoard& file, int64_t position, int32_t namesake) {
  if (file.new_users++ >= file.keep_at_most) return;
  file.to_convert.push_back(position);
  if (namesake != 0) file.namesakes.push_back({position, namesake});
}

std::string range(int32_t first, int32_t last) {
  return first == last ? std::to_string(first) : std::to_string(first) + " to " + std::to_string(last);
}

}  // namespace

void weigh_against_board(FileOnBoard& file, const uint8_t* user_index, size_t users) {
  file.index.clear();
  for (size_t i = 0; i < users; ++i) {
    uint16_t user = index_record(user_index, i);
    // Numbers outside 1 to users are dropped because they later subscript read_at and taken. With
    // the key in the high half, sorting groups equal keys and orders them by user number.
    if (user >= 1 && user <= users) file.index.push_back(uint64_t{index_key(user_index, i)} << 32 | user);
  }
  std::sort(file.index.begin(), file.index.end());
  file.read_at.assign(users + 1, -1);
  file.taken.assign(users + 1, false);
}

void weigh_live_user(FileOnBoard& file, int64_t position, const uint8_t* user, const BoardUserReader& reader) {
  ++file.live;
  uint64_t key = user_name_key(user);
  // The low half is 0 here and at least 1 in every entry, so the search lands on the key's first
  // entry.
  auto entry = std::lower_bound(file.index.begin(), file.index.end(), key << 32);
  int32_t namesake = 0;
  std::string name;
  for (; entry != file.index.end() && *entry >> 32 == key; ++entry) {
    int32_t candidate = static_cast<int32_t>(*entry & 0xFFFF);
    const uint8_t* record = board_record(file, candidate, reader);
    if (!file.taken[static_cast<size_t>(candidate)] && same_person(user, record)) {
      file.taken[static_cast<size_t>(candidate)] = true;
      file.on_board.push_back({position, candidate});
      return;
    }
    // The search goes on after a namesake is found, as a later entry under the same key may still
    // be the person himself.
    if (namesake != 0) continue;
    if (name.empty()) name = user_name_text(user);
    if (user_name_text(record) == name) namesake = candidate;
  }
  note_new_user(file, position, namesake);
}

// The user must have been read already: an unread one has -1 in read_at, which is no place in
// records.
const uint8_t* kept_board_record(const FileOnBoard& file, int32_t user) {
  return file.records.data() + static_cast<size_t>(file.read_at[static_cast<size_t>(user)]) * USER_RECORD_SIZE;
}

void forget_board_records(FileOnBoard& file) {
  // Swapping with an empty vector frees the memory, which clear() need not do. The counts and
  // match lists stay for the messages.
  std::vector<uint8_t>().swap(file.records);
  std::vector<int32_t>().swap(file.read_at);
  std::vector<uint64_t>().swap(file.index);
}

std::vector<int32_t> users_on_board(const FileOnBoard& file) {
  std::vector<int32_t> users;
  for (const UserOnBoard& u : file.on_board) users.push_back(u.user);
  return users;
}

std::string board_numbers(std::vector<int32_t> users) {
  std::sort(users.begin(), users.end());
  struct Range {
    size_t first, last;  // in users
  };
  std::vector<Range> ranges;
  for (size_t i = 0; i < users.size(); i = ranges.back().last + 1) {
    size_t last = i;
    while (last + 1 < users.size() && users[last + 1] == users[last] + 1) ++last;
    if (last == i + 1) last = i;  // two numbers in a row read better as two
    ranges.push_back({i, last});
  }
  // A last range is named rather than counted.
  size_t listed = ranges.size() <= LISTED_RANGES + 1 ? ranges.size() : LISTED_RANGES;
  // Counts users, not ranges: 1, 3, 5, 7, 9, 11, 13 gives seven ranges, five listed, and "and 2
  // more".
  size_t more = listed == ranges.size() ? 0 : users.size() - ranges[listed].first;
  std::string text = users.size() == 1 ? "user " : "users ";
  for (size_t i = 0; i < listed; ++i) {
    if (i > 0) text += i + 1 == listed && more == 0 ? " and " : ", ";
    text += range(users[ranges[i].first], users[ranges[i].last]);
  }
  if (more > 0) text += " and " + std::to_string(more) + " more";
  return text;
}

std::string already_converted_reason(const FileOnBoard& file, const char* spitfire_dir, const char* board_dir) {
  int64_t there = static_cast<int64_t>(file.on_board.size());
  std::string where = " on the board already (" + board_numbers(users_on_board(file)) + ")";
  std::string again = std::string("brelmoxa --again ") + spitfire_dir + " " + board_dir;
  if (file.new_users == 0)
    return (there == 1 ? "its one user is" : "each of its " + std::to_string(there) + " users is") + where +
           "; none is new, and " + again + " would append " + (there == 1 ? "it" : "them all") + " a second time";
  std::string those = there == 1 ? "that one" : "those " + std::to_string(there);
  // Reached only with at least one user matched and one new, so live is 2 or more and "all 1"
  // cannot appear.
  return std::to_string(there) + " of its " + counted_words(file.live, "user", "users") + (there == 1 ? " is" : " are") + where + ", " +
         std::to_string(file.new_users) + (file.new_users == 1 ? " is" : " are") + " new: brelmoxa --new-only " +
         spitfire_dir + " " + board_dir + " converts " +
         (file.new_users == 1 ? std::string("that one") : "those " + std::to_string(file.new_users)) +
         " alone; " + again + " would convert " + (file.live == 2 ? std::string("both") : "all " + std::to_string(file.live)) +
         ", " + those + " a second time";
}
