// Building the two name indexes: one entry per converted user, sorted and
// written back whole at the end of the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "boardlib/file_table.h"
#include "rules/plan.h"

// Before the journal is written: room in both tables for entries entries
// (the users at startup and the run's), taken once, so that the tables are
// never copied while the run fills them nor left larger than it needs. A
// table the board did not load starts as zeros.
void reserve_index_entries(size_t entries);

// The keys of each user of USERS.DAT at startup (board.users of them), in
// record order, read a block of USER_BLOCK_RECORDS at a time under one lock
// of the block (read_user_block): a locked or unreadable record is waited
// for and given up as a read of that user alone.
std::vector<UserKeys> keys_of_board_users();

// A board that keeps no alias index loads no ALIAS.IDX, yet the run rewrites
// it with an entry per user. This keys the users already there on their own
// alias fields (read from USERS.DAT), so the rewritten file is a true alias
// index rather than zeros. Called once after the board is open and before the
// first conversion, so that a failing read leaves the board untouched; does
// nothing on a board with aliases or without users.
void key_existing_aliases();

// Records of USERS.DAT the tables hold entries for: the users at startup,
// those of other programs kept during the run, and the run's own.
size_t keyed_records();

// After the k-th conversion: both tables get entry users + k - 1, keyed on the
// name and on the alias of board.user_record, record number users + k (counting
// the users of other programs kept so far among the first users).
void add_index_entries();

// Keys every whole record of USERS.DAT from record from on, each another
// program's user appended during the run, into both tables from its own record
// (name and alias), and names each on standard error.
void key_users_of_other_programs(int16_t from);

// Writes count entries to one of the board's index files, ending the run
// with that file's messages (file_table.h) where it cannot.
void save_index_file(BoardFileId index, const uint8_t* table, size_t count);

// The end of a run: sort and save the user index, then the alias index.
void finish_indexes();
