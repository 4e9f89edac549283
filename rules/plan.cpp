#include "rules/plan.h"

#include <algorithm>
#include <cstring>

#include "boardlib/dataset.h"
#include "boardlib/formats.h"
#include "boardlib/index.h"
#include "common/text.h"

// ---------------------------------------------------------------- keys and tables

UserKeys keys_of_user(const uint8_t* user_record) {
  return UserKeys{user_name_key(user_record), user_alias_key(user_record)};
}

void key_user(uint8_t* user_table, uint8_t* alias_table, size_t n, UserKeys keys) {
  uint16_t record = static_cast<uint16_t>(n);
  set_index_entry(user_table, n - 1, keys.name, record);
  set_index_entry(alias_table, n - 1, keys.alias, record);
}

namespace {

// An entry as one word: the key above the record number, so that words
// compare as their keys do wherever the keys differ.
typedef std::vector<uint64_t> PackedEntries;

uint64_t key_of(uint64_t entry) { return entry >> 16; }

// Into entries' own room, which a second packing reuses.
void pack(const uint8_t* table, size_t count, PackedEntries& entries) {
  entries.resize(count);
  for (size_t i = 0; i < count; ++i) entries[i] = static_cast<uint64_t>(index_key(table, i)) << 16 | index_record(table, i);
}

void unpack(const PackedEntries& entries, uint8_t* table) {
  for (size_t i = 0; i < entries.size(); ++i)
    set_index_entry(table, i, static_cast<uint32_t>(entries[i] >> 16), static_cast<uint16_t>(entries[i]));
}

// The Shell sort's steps: for each gap, each entry from gap on is swapped
// down past every entry gap before it with a greater key. Moving the entry
// down in one go leaves the same table as the swaps one by one.
void shell_sort(PackedEntries& entries) {
  size_t count = entries.size();
  for (size_t gap = count / 2; gap != 0; gap /= 2) {
    for (size_t i = gap; i < count; ++i) {
      uint64_t moving = entries[i];
      size_t at = i;
      while (at >= gap && key_of(moving) < key_of(entries[at - gap])) {
        entries[at] = entries[at - gap];
        at -= gap;
      }
      entries[at] = moving;
    }
  }
}

// Where no two keys are equal, every correct sort leaves the one order the
// Shell sort leaves.
bool keys_distinct(const PackedEntries& sorted) {
  for (size_t i = 1; i < sorted.size(); ++i)
    if (key_of(sorted[i]) == key_of(sorted[i - 1])) return false;
  return true;
}

}  // namespace

void shell_sort_index(uint8_t* table, size_t count) {
  for (size_t gap = count / 2; gap != 0; gap /= 2) {
    for (size_t i = 0; i + gap <= count - 1; ++i) {
      long a = static_cast<long>(i);
      long b = static_cast<long>(i + gap);
      while (a >= 0 && index_key(table, static_cast<size_t>(b)) < index_key(table, static_cast<size_t>(a))) {
        uint8_t held[INDEX_ENTRY_SIZE];
        memcpy(held, table + a * INDEX_ENTRY_SIZE, INDEX_ENTRY_SIZE);
        memcpy(table + a * INDEX_ENTRY_SIZE, table + b * INDEX_ENTRY_SIZE, INDEX_ENTRY_SIZE);
        memcpy(table + b * INDEX_ENTRY_SIZE, held, INDEX_ENTRY_SIZE);
        b = a;
        a -= static_cast<long>(gap);
      }
    }
  }
}

// One word per entry at a time: the table itself keeps the order the Shell
// sort starts from, should equal keys need it.
void sort_index(uint8_t* table, size_t count) {
  if (count < 2) return;
  PackedEntries entries;
  pack(table, count, entries);
  std::sort(entries.begin(), entries.end());
  if (!keys_distinct(entries)) {
    // Equal keys: their order is the Shell sort's, step for step.
    pack(table, count, entries);
    shell_sort(entries);
  }
  unpack(entries, table);
}

void sort_for_lookups(uint8_t* table, size_t count) {
  PackedEntries entries;
  pack(table, count, entries);
  std::sort(entries.begin(), entries.end());  // by key, and of equal keys by record number
  unpack(entries, table);
  for (size_t first = 0; first < count;) {
    size_t end = first + 1;
    while (end < count && key_of(entries[end]) == key_of(entries[first])) ++end;
    if (end - first > 1) {
      // The lowest record moves to the place the lookup meets; the ones
      // between keep their order, one place nearer the start.
      int64_t met = search_table_position(table, count, static_cast<uint32_t>(key_of(entries[first])));
      auto lowest = entries.begin() + static_cast<long>(first);
      std::rotate(lowest, lowest + 1, entries.begin() + met + 1);
    }
    first = end;
  }
  unpack(entries, table);
}

namespace {

void sort_both(IndexTablePair& tables, size_t count) {
  if (count == 0) return;
  sort_index(tables.users.data(), count);
  sort_index(tables.aliases.data(), count);
}

}  // namespace

const std::vector<uint8_t>& table_keyed_on(const IndexTablePair& tables, IndexKey key) {
  return key == KEYS_ALIAS ? tables.aliases : tables.users;
}

IndexTablePair starting_tables(const PlanBoard& board) {
  size_t bytes = board.users * INDEX_ENTRY_SIZE;
  IndexTablePair tables{std::vector<uint8_t>(bytes), std::vector<uint8_t>(bytes)};
  if (bytes == 0) return tables;
  memcpy(tables.users.data(), board.users_idx, bytes);
  if (board.aliases) {
    memcpy(tables.aliases.data(), board.alias_idx, bytes);
  } else {
    for (size_t r = 1; r <= board.users; ++r)
      set_index_entry(tables.aliases.data(), r - 1, board.alias_keys[r - 1], static_cast<uint16_t>(r));
  }
  return tables;
}

IndexTablePair tables_after_conversion(const PlanBoard& board, const std::vector<UserKeys>& appended) {
  IndexTablePair tables = starting_tables(board);
  size_t total = board.users + appended.size();
  tables.users.resize(total * INDEX_ENTRY_SIZE);
  tables.aliases.resize(total * INDEX_ENTRY_SIZE);
  for (size_t i = 0; i < appended.size(); ++i)
    key_user(tables.users.data(), tables.aliases.data(), board.users + i + 1, appended[i]);
  sort_both(tables, total);
  return tables;
}

IndexTablePair rebuilt_tables(const std::vector<UserKeys>& users) {
  size_t count = users.size();
  IndexTablePair tables{std::vector<uint8_t>(count * INDEX_ENTRY_SIZE), std::vector<uint8_t>(count * INDEX_ENTRY_SIZE)};
  for (size_t r = 1; r <= count; ++r) key_user(tables.users.data(), tables.aliases.data(), r, users[r - 1]);
  sort_for_lookups(tables.users.data(), count);
  sort_for_lookups(tables.aliases.data(), count);
  return tables;
}

// ---------------------------------------------------------------- refusals

bool users_fit(int64_t users, int64_t users_to_add) { return users + users_to_add <= MAX_RECORD_NUMBER; }

bool supplement_past_last_user(int64_t users, size_t sup_size, int64_t sup_length) {
  if (sup_size == 0) return false;
  return sup_length >= (users + 1) * static_cast<int64_t>(sup_size);
}

namespace {

std::string number(int64_t n) { return std::to_string(n); }

// 21033 as "21,033", as the preview groups its counts (never below 0).
std::string grouped(int64_t count) {
  std::string digits = std::to_string(count);
  for (size_t at = digits.size(); at > 3;) digits.insert(at -= 3, ",");
  return digits;
}

std::string grouped_words(int64_t count, const char* one, const char* many) {
  return grouped(count) + " " + (count == 1 ? one : many);
}

bool board_numbers_its_users(const PlanCounts& c) { return users_fit(c.users, 0); }

}  // namespace

const Refusal REFUSAL_SUPPLEMENT_PAST_USERS = {
    SUPPLEMENT_PAST_USERS,
    [](const PlanCounts& c) {
      return supplement_fits(c.sup_size) && supplement_past_last_user(c.users, c.sup_size, c.sup_length);
    },
    [](const PlanCounts& c, const RefusalPlace& place) {
      int64_t size = static_cast<int64_t>(c.sup_size);
      return "USERS.SUP holds " + counted_words(c.sup_length / size, "record", "records") + " of " + number(size) +
             " bytes (" + counted_words(c.conferences, "conference", "conferences") + " x " +
             number(CONFERENCE_ENTRY_SIZE) + " + " + counted_words(c.file_areas, "file area", "file areas") + " x " +
             number(FILE_AREA_ENTRY_SIZE) + ") for " + counted_words(c.users, "user", "users") +
             " in USERS.DAT: it was laid out for other counts of conferences or file areas than MCONF.DAT and "
             "FAREA.DAT hold; see boardcheck " + place.board_dir;
    },
    [](const PlanCounts& c) {
      int64_t size = static_cast<int64_t>(c.sup_size);
      return "USERS.SUP holds " + number(c.sup_length) + " bytes, " +
             grouped_words(c.sup_length / size, "record", "records") + " of " + number(size) + " bytes for " +
             counted_words(c.users, "user", "users");
    },
};

const Refusal REFUSAL_TOO_MANY_USERS = {
    TOO_MANY_USERS,
    [](const PlanCounts& c) { return board_numbers_its_users(c) && !users_fit(c.users, c.users_to_add); },
    [](const PlanCounts& c, const RefusalPlace&) {
      return "USERS.DAT holds " + counted_words(c.users, "user", "users") + " and takes at most " +
             number(MAX_RECORD_NUMBER) + "; SFUSERS.DAT has more than " +
             counted_words(MAX_RECORD_NUMBER - c.users, "user", "users") + " to convert (" + number(c.records) +
             " records): delete users on either board until the two make at most " + number(MAX_RECORD_NUMBER);
    },
    [](const PlanCounts& c) {
      return number(c.users) + " users on the board and " + number(c.users_to_add) + " to add make more than " +
             number(MAX_RECORD_NUMBER);
    },
};

const Refusal REFUSAL_NO_ROOM = {
    NOT_ENOUGH_DISK_SPACE,
    [](const PlanCounts& c) { return c.room_known && c.free_bytes < bytes_a_conversion_needs(c); },
    [](const PlanCounts& c, const RefusalPlace&) {
      return "the conversion needs about " + number(bytes_a_conversion_needs(c)) + " bytes on the disk of MWORK, and " +
             number(c.free_bytes) + " are free";
    },
    [](const PlanCounts& c) {
      return "the file system of MWORK has " + grouped_words(c.free_bytes, "byte", "bytes") +
             " free, and the conversion writes about " + grouped_words(bytes_a_conversion_needs(c), "byte", "bytes");
    },
};

const Refusal* const CONVERSION_REFUSALS[CONVERSION_REFUSAL_COUNT] = {
    &REFUSAL_TOO_MANY_AREAS,         &REFUSAL_BOARD_FULL,      &REFUSAL_TOO_MANY_USERS,
    &REFUSAL_SUPPLEMENT_PAST_USERS, &REFUSAL_USERS_IDX_SHORT, &REFUSAL_ALIAS_IDX_SHORT,
};

std::vector<const Refusal*> conversion_refusals(const PlanCounts& counts) {
  std::vector<const Refusal*> refusals;
  for (const Refusal* row : CONVERSION_REFUSALS)
    if (row->refuses(counts)) refusals.push_back(row);
  return refusals;
}

namespace {

// The journal's own bytes beside the two index contents it keeps, and room
// for each file's last block to round up.
constexpr int64_t JOURNAL_FIXED_BYTES = 1024;
constexpr int64_t BLOCK_SLACK = 8 * 4096;

}  // namespace

int64_t bytes_a_conversion_needs(const PlanCounts& counts) {
  int64_t appended = counts.users_to_add * (static_cast<int64_t>(USER_RECORD_SIZE) + static_cast<int64_t>(counts.sup_size));
  int64_t index_bytes = (counts.users + counts.users_to_add) * static_cast<int64_t>(INDEX_ENTRY_SIZE);
  int64_t needed = appended + JOURNAL_FIXED_BYTES + BLOCK_SLACK;
  for (int64_t old_length : {counts.users_idx_length, counts.alias_idx_length}) {
    needed += old_length;  // the journal keeps the old index whole
    if (index_bytes > old_length) needed += index_bytes - old_length;
  }
  return needed;
}
