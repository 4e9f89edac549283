/*
 * Puts the texts of a set of users through the library's lookup and words a reason for each one
 * that fails. look_up_users goes through the records in order, name before alias, and look_up adds
 * a miss only when the answer is neither the record asked about nor another holder of the same
 * text. The sorted key copies last for one such pass, so they belong to the tables it was given.
 */
#include "boardcheck/lookups.h"

#include <algorithm>
#include <cstdio>

#include "boardlib/formats.h"
#include "boardlib/index.h"
#include "common/bytes.h"

namespace {

// r is not checked here: the caller must first have it within 1 to the number of users.
bool user_holds(const BoardUsers& users, bool aliases, int64_t r, const std::string& text) {
  size_t i = static_cast<size_t>(r - 1);
  return users.names[i] == text || (aliases && users.aliases[i] == text);
}

// The keys of a table in key order, sorted on the first lookup that misses:
// whether a key is in the table at all is asked of every user a damaged
// index fails, and each asking may not cost a pass over the table.
struct SortedKeys {
  bool sorted = false;
  std::vector<uint32_t> keys;
};

bool table_holds(SortedKeys& held, const uint8_t* table, size_t entries, uint32_t key) {
  // Once sorted is set, table and entries are ignored, so one SortedKeys must stay with one table.
  if (!held.sorted) {
    held.keys.resize(entries);
    for (size_t i = 0; i < entries; ++i) held.keys[i] = index_key(table, i);
    std::sort(held.keys.begin(), held.keys.end());
    held.sorted = true;
  }
  return std::binary_search(held.keys.begin(), held.keys.end(), key);
}

struct TablesKeys {
  SortedKeys names, aliases;
};

void look_up(const BoardUsers& users, const IndexTables& tables, int64_t r, bool by_alias, TablesKeys& held,
             std::vector<LookupMiss>& misses) {
  int64_t count = static_cast<int64_t>(users.names.size());
  const std::string& text = by_alias ? users.aliases[static_cast<size_t>(r - 1)] : users.names[static_cast<size_t>(r - 1)];
  uint32_t key = text_key(text);
  int16_t found = find_user_in(tables, key);
  if (found == r) return;
  // If users 3 and 7 are both "Bob", user 7's lookup answering 3 is no miss; a different text with
  // the same key is.
  if (found >= 1 && found <= count && user_holds(users, tables.aliases, found, text)) return;
  // The answer does not tell which table gave it, so USERS.IDX is searched again alone: nothing
  // there means ALIAS.IDX answered.
  bool through_alias = found != -1 && search_table(tables.user_index, tables.entries, key) == -1;
  const char* table_name = by_alias ? "ALIAS.IDX" : "USERS.IDX";
  const uint8_t* table = by_alias ? tables.alias_index : tables.user_index;
  std::string why;
  // With 5 users, an answer of 0 or 9 fails this range test and must not reach user_label as a
  // user.
  if (found >= 1 && found <= count)
    why = "its key leads to " + user_label(users, found) + (through_alias && !by_alias ? " through ALIAS.IDX" : "");
  else if (found != -1)
    why = "its key leads to record " + std::to_string(found) + ", which USERS.DAT does not hold";
  else if (table_holds(by_alias ? held.aliases : held.names, table, tables.entries, key))
    why = std::string("its key is in ") + table_name + ", but the lookup does not reach it";
  else
    why = std::string(table_name) + " holds no entry with its key";
  misses.push_back(LookupMiss{r, by_alias, key, found, through_alias, why});
}

}  // namespace

std::vector<LookupMiss> look_up_users(const BoardUsers& users, const IndexTables& tables) {
  std::vector<LookupMiss> misses;
  TablesKeys held;
  int64_t count = static_cast<int64_t>(users.names.size());
  for (int64_t r = 1; r <= count; ++r) {
    look_up(users, tables, r, false, held, misses);
    if (tables.aliases) look_up(users, tables, r, true, held, misses);
  }
  return misses;
}

int16_t look_up_text(const IndexTables& tables, const std::string& text) {
  return find_user_in(tables, text_key(text));
}

std::vector<UserKeys> keys_of_users(const BoardUsers& users) {
  std::vector<UserKeys> keys;
  keys.reserve(users.names.size());
  // aliases is read by the index of names, so it must be at least as long.
  for (size_t i = 0; i < users.names.size(); ++i) keys.push_back(UserKeys{text_key(users.names[i]), text_key(users.aliases[i])});
  return keys;
}

std::string hex_key(uint32_t key) {
  // The prefix, eight digits and the closing zero take 11 of the 16 bytes.
  char text[16];
  snprintf(text, sizeof text, "0x%08X", key);
  return text;
}
