// The conversion plan: what a conversion of a Spitfire file onto a board does
// to the board's user files and name indexes, worked out from the board's
// users and the Spitfire records alone. No file, no global: the run carries
// the plan out step by step on the board, the preview and the board check
// work it out whole to say what the run would do, and the index rebuild's
// tables come from the same steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "boardlib/file_table.h"
#include "boardlib/refusals.h"

// ---------------------------------------------------------------- keys and tables

// The keys a user is found by: the CRC-32 of the name and of the alias.
struct UserKeys {
  uint32_t name;
  uint32_t alias;
};

// The keys of a user record (USER_RECORD_SIZE bytes), each text up to its
// first NUL or the record's end.
UserKeys keys_of_user(const uint8_t* user_record);

// Entry n - 1 of both tables (6 bytes an entry, room for n entries) becomes
// user n's: keyed on the name in user_table, on the alias in alias_table.
void key_user(uint8_t* user_table, uint8_t* alias_table, size_t n, UserKeys keys);

// Sorts count entries by unsigned key into exactly the order of the Shell sort
// below, equal keys included: that order is part of the file format.
void sort_index(uint8_t* table, size_t count);

// The Shell sort with halving gaps whose steps fix the order of equal keys.
void shell_sort_index(uint8_t* table, size_t count);

// Sorts count entries by unsigned key; of the entries that share a key, the
// one with the lowest record number goes where the board's bisection
// (search_table) meets that key, the others in ascending record order around
// it. A lookup of a name several users hold then reaches the first of them.
void sort_for_lookups(uint8_t* table, size_t count);

// Both name index tables, 6 bytes an entry, as a run saves them.
struct IndexTablePair {
  std::vector<uint8_t> users;    // USERS.IDX
  std::vector<uint8_t> aliases;  // ALIAS.IDX
};

// The one of the pair an index keyed on key (file_table.h) is saved from.
const std::vector<uint8_t>& table_keyed_on(const IndexTablePair& tables, IndexKey key);

// The board as a conversion starts from it.
struct PlanBoard {
  size_t users;                     // whole records of USERS.DAT
  bool aliases;                     // the board keeps ALIAS.IDX
  const uint8_t* users_idx;         // USERS.IDX as loaded: at least users entries
  const uint8_t* alias_idx;         // ALIAS.IDX as loaded while aliases; else unused
  std::vector<uint32_t> alias_keys; // while !aliases: each user's alias key, record order
};

// The first users entries of the board's tables as the run holds them once
// the board is open: the loaded entries, and on a board without an alias
// index its users keyed on their own alias fields, so that the rewritten
// ALIAS.IDX is a true alias index.
IndexTablePair starting_tables(const PlanBoard& board);

// The tables a conversion saves: the starting tables, then each appended
// user keyed as the next record (appended[i] becomes user board.users + i + 1),
// both sorted.
IndexTablePair tables_after_conversion(const PlanBoard& board, const std::vector<UserKeys>& appended);

// The tables the index rebuild saves for users in record order (user r at
// r - 1), both sorted for lookups: where users share a key, a lookup of it
// reaches the lowest user number. A conversion's tables may hold the same
// entries in another order of equal keys, its sort's.
IndexTablePair rebuilt_tables(const std::vector<UserKeys>& users);

// ---------------------------------------------------------------- refusals

// The users a board can hold after users_to_add more are appended to users.
bool users_fit(int64_t users, int64_t users_to_add);

// USERS.SUP (sup_length bytes, records of sup_size bytes) already holds a
// record past the last of users users: the run's would be written over it.
bool supplement_past_last_user(int64_t users, size_t sup_size, int64_t sup_length);

// What a conversion finds on the board and in the Spitfire file: what its
// refusals are judged on (boardlib/refusals.h).
typedef RefusalCounts PlanCounts;

constexpr char SUPPLEMENT_PAST_USERS[] = "Supplement records past the last user: USERS.SUP";
constexpr char NOT_ENOUGH_DISK_SPACE[] = "Not enough disk space: MWORK";

// The conversion's own refusals, beside those of the board's open.
extern const Refusal REFUSAL_SUPPLEMENT_PAST_USERS;  // USERS.SUP laid out for other counts of areas
extern const Refusal REFUSAL_TOO_MANY_USERS;         // the board's users and the ones to add past 32767
// Less room on the disk of MWORK than bytes_a_conversion_needs, where the
// host tells the room: judged once the users to add are known, by the run
// after it has counted them and by the preview after the refusals above.
extern const Refusal REFUSAL_NO_ROOM;

// Every refusal a conversion's counts can show, the one list the run and the
// preview take them from. The run judges each at the moment it knows what
// the refusal looks at: the open the areas, the users and each index as it
// loads it, then the supplement records, then the users to convert as it
// counts them; the preview judges them all on the counts it reads, and
// tells them in this order.
constexpr size_t CONVERSION_REFUSAL_COUNT = 6;
extern const Refusal* const CONVERSION_REFUSALS[CONVERSION_REFUSAL_COUNT];

// The refusals that hold on counts, in the list's order.
std::vector<const Refusal*> conversion_refusals(const PlanCounts& counts);

// The bytes a conversion needs on the disk of MWORK beyond what the board's
// files hold now: the appended records, the growth of both indexes, the
// journal with both old indexes in it, and room for each file's last block.
// The conversion refuses a disk with less room; the preview foresees it.
int64_t bytes_a_conversion_needs(const PlanCounts& counts);
