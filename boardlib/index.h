// The name indexes in memory: tables of 6-byte entries, a 32-bit CRC-32 key
// followed by a 16-bit record number, both little-endian, as in the files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "boardlib/refusals.h"

uint32_t index_key(const uint8_t* table, size_t i);
uint16_t index_record(const uint8_t* table, size_t i);
void set_index_entry(uint8_t* table, size_t i, uint32_t key, uint16_t record);

// The texts a user is found by, out of a user record (USER_RECORD_SIZE bytes):
// the name at offset 0 and the alias at USER_ALIAS_OFFSET, each up to its first
// NUL or the record's end, and their keys in USERS.IDX and ALIAS.IDX (the
// CRC-32 of those bytes, text_key).
uint32_t text_key(const std::string& text);
std::string user_name_text(const uint8_t* record);
std::string user_alias_text(const uint8_t* record);
uint32_t user_name_key(const uint8_t* record);
uint32_t user_alias_key(const uint8_t* record);


// Lookups. Record numbers count from 1; -1 means no entry holds the key.

// The tables a lookup searches, entries entries each in ascending key order:
// the board's as loaded, or any others laid out the same way (the board after
// a conversion, say). The alias table is searched only while aliases is set
// and it is not null.
struct IndexTables {
  const uint8_t* user_index;
  const uint8_t* alias_index;
  bool aliases;
  size_t entries;
};

// Bisection over the first entries entries of an ascending table. Which of
// several equal keys it meets is fixed by the steps, and the answer is the
// record number the entry stores.
int16_t search_table(const uint8_t* table, size_t entries, uint32_t key);

// The entry (from 0) at which that bisection meets key, or -1 when it meets
// none. On an ascending table the steps before it compare key only with
// entries of other keys, so the place is fixed by the keys alone, whatever
// the order of the entries that share key.
int64_t search_table_position(const uint8_t* table, size_t entries, uint32_t key);

// The user index first, then the alias index (see IndexTables).
int16_t find_user_in(const IndexTables& tables, uint32_t key);

// The board's tables as loaded at startup: the first board.users entries
// only, since entries the converter appends later are not in key order yet,
// and the alias flag as board.sysdat1_record holds it now.
IndexTables board_index_tables();

// search_table over the first board.users entries of table.
int16_t search_index(const uint8_t* table, uint32_t key);

// find_user_in the board's tables, the alias flag read at each call.
int16_t find_user(uint32_t key);

// Per-user counters, read and written back through the record buffers of the
// data set, which therefore hold the records last updated afterwards. A key no
// table holds skips its part of the update; so does a conference number
// outside 1 to board.conferences, which would lie outside the supplement record.

// One more on the user_counter of first_key's user, and one more on the
// conference counter of conference conf of second_key's user.
void increment_counters(uint32_t first_key, uint32_t second_key, int16_t conf);

// Adds delta to the conference counter of conference conf of key's user; a
// sum below 0 is stored as 0.
void adjust_conference_counter(uint32_t key, int16_t conf, int16_t delta);
