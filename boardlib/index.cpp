/*
 * Finds users by the CRC-32 of their name or alias and updates counters in their records. Keys are
 * bisected in the user table first, then in the alias table, and the record number found there
 * drives a read, change and write back through the board's shared buffers. Lookups rely on
 * ascending keys, so entries written through set_index_entry must be sorted before they are
 * searched.
 */
#include "boardlib/index.h"

#include <cstring>

#include "boardlib/boardfiles.h"
#include "boardlib/dataset.h"
#include "common/bytes.h"
#include "common/crc32.h"

uint32_t index_key(const uint8_t* table, size_t i) { return get_u32(table + i * INDEX_ENTRY_SIZE); }

uint16_t index_record(const uint8_t* table, size_t i) {
  return get_u16(table + i * INDEX_ENTRY_SIZE + 4);
}

// Entry 2 starts at byte 12: its key fills bytes 12 to 15 and its record number bytes 16 and 17.
void set_index_entry(uint8_t* table, size_t i, uint32_t key, uint16_t record) {
  put_u32(table + i * INDEX_ENTRY_SIZE, key);
  put_u16(table + i * INDEX_ENTRY_SIZE + 4, record);
}

// ---------------------------------------------------------------- keys

namespace {

// A record from another program need not hold a NUL in a field: the text then
// ends with the record, never in the bytes after it.
std::string user_field_text(const uint8_t* record, size_t offset) {
  const char* field = reinterpret_cast<const char*>(record + offset);
  // The limit is what remains of the record: at most 56 bytes for an alias, which starts at 200 of
  // 256.
  return std::string(field, strnlen(field, USER_RECORD_SIZE - offset));
}

}  // namespace

uint32_t text_key(const std::string& text) { return crc32_buffer(text.data(), text.size()); }

std::string user_name_text(const uint8_t* record) { return user_field_text(record, 0); }
std::string user_alias_text(const uint8_t* record) { return user_field_text(record, USER_ALIAS_OFFSET); }
uint32_t user_name_key(const uint8_t* record) { return text_key(user_name_text(record)); }
uint32_t user_alias_key(const uint8_t* record) { return text_key(user_alias_text(record)); }


// ---------------------------------------------------------------- lookups

int64_t search_table_position(const uint8_t* table, size_t entries, uint32_t key) {
  if (table == nullptr) return -1;
  // Positions count from 1 here, so an empty table gives hi = 0 and the loop is skipped.
  int64_t lo = 1;
  int64_t hi = static_cast<int64_t>(entries);
  while (lo <= hi) {
    int64_t mid = (lo + hi) / 2;
    uint32_t entry_key = index_key(table, static_cast<size_t>(mid - 1));
    if (entry_key <= key)
      lo = mid + 1;
    else
      hi = mid - 1;
    // Stops at the first match met, not the lowest: with keys 10, 20, 20, 20, 30 and key 20, the
    // first mid is 3 and the answer is 2.
    if (entry_key == key) return mid - 1;
  }
  return -1;
}

int16_t search_table(const uint8_t* table, size_t entries, uint32_t key) {
  int64_t met = search_table_position(table, entries, key);
  return met < 0 ? -1 : static_cast<int16_t>(index_record(table, static_cast<size_t>(met)));
}

int16_t find_user_in(const IndexTables& tables, uint32_t key) {
  int16_t record = search_table(tables.user_index, tables.entries, key);
  // A match in the user index wins, even when an alias has the same key.
  if (record != -1) return record;
  if (!tables.aliases || tables.alias_index == nullptr) return -1;
  return search_table(tables.alias_index, tables.entries, key);
}

IndexTables board_index_tables() {
  return IndexTables{board.user_index, board.alias_index, board_aliases_enabled(), board.users};
}

int16_t search_index(const uint8_t* table, uint32_t key) { return search_table(table, board.users, key); }

int16_t find_user(uint32_t key) { return find_user_in(board_index_tables(), key); }

// ---------------------------------------------------------------- counters

namespace {

bool conference_in_table(int16_t conf) {
  // Guards conference_counter, which does no checking of its own.
  return board.conference_table != nullptr && conf >= 1 && conf <= board.conferences;
}

uint8_t* conference_counter(int16_t conf) {
  // Conference 3 has its counter at byte 2 * 10 + 8 = 28 of the table.
  return board.conference_table + static_cast<size_t>(conf - 1) * CONFERENCE_ENTRY_SIZE +
         CONFERENCE_COUNTER_OFFSET;
}

}  // namespace

void increment_counters(uint32_t first_key, uint32_t second_key, int16_t conf) {
  int16_t first = find_user(first_key);
  if (first != -1) {
    // The whole record is read afresh before the change, because write_user puts back all of it,
    // not just the counter.
    read_user(first);
    uint8_t* counter = board.user_record + USER_COUNTER_OFFSET;
    put_u32(counter, get_u32(counter) + 1u);
    write_user(first);
  }
  int16_t second = find_user(second_key);
  // The first user's update is already written by now and stays, even if this half is skipped.
  if (second == -1 || !conference_in_table(conf)) return;
  read_user_sup(second);
  uint8_t* counter = conference_counter(conf);
  put_u16(counter, static_cast<uint16_t>(get_u16(counter) + 1u));
  write_user_sup(second);
}

void adjust_conference_counter(uint32_t key, int16_t conf, int16_t delta) {
  int16_t user = find_user(key);
  if (user == -1 || !conference_in_table(conf)) return;
  read_user_sup(user);
  uint8_t* counter = conference_counter(conf);
  // Summed in 32 bits so that a negative result shows before it is narrowed: a counter of 3 with
  // delta -5 gives -2 and is stored as 0.
  int32_t sum = static_cast<int32_t>(get_i16(counter)) + delta;
  put_u16(counter, sum < 0 ? 0 : static_cast<uint16_t>(sum));
  write_user_sup(user);
}
