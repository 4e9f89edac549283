// The name indexes in memory: tables of 6-byte entries, a 32-bit CRC-32 key
// followed by a 16-bit record number, both little-endian, as in the files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

uint32_t index_key(const uint8_t* table, size_t i);
uint16_t index_record(const uint8_t* table, size_t i);
void set_index_entry(uint8_t* table, size_t i, uint32_t key, uint16_t record);

// The texts a user is found by, out of a user record (USER_RECORD_SIZE bytes):
// the name at offset 0 and the alias at USER_ALIAS_OFFSET, each up to its first
// NUL or the record's end, and their keys in USERS.IDX and ALIAS.IDX (the
// CRC-32 of those bytes).
std::string user_name_text(const uint8_t* record);
std::string user_alias_text(const uint8_t* record);
uint32_t user_name_key(const uint8_t* record);
uint32_t user_alias_key(const uint8_t* record);

// Lookups in the tables loaded at startup. Both search the first board.users
// entries only: entries the converter appends later are not in key order yet.
// Record numbers count from 1; -1 means no entry holds the key.

// Bisection over an ascending table. Which of several equal keys it meets is
// fixed by the steps, and the answer is the record number the entry stores.
int16_t search_index(const uint8_t* table, uint32_t key);

// The user index first; the alias index only while the board keeps aliases
// (the flag in board.sysdat1_record, read at each call) and one was loaded.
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
