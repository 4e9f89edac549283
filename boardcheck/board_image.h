// A board's files as the check reads them, and its users' names and aliases
// as the lookups see them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "boardcheck/record_reader.h"

// The name and alias of each user record, record r at r - 1: the name up to
// its first NUL, the alias (offset 200) up to its first NUL or the record's end.
struct BoardUsers {
  std::vector<std::string> names;
  std::vector<std::string> aliases;
};

struct BoardImage {
  FileBytes sysdat1, users_idx, alias_idx;
  // Files of which only the length counts, never read: USERS.SUP alone may
  // be tens of megabytes.
  int64_t mconf_length, farea_length, users_sup_length;
  FileBytes users_dat;   // USERS.DAT whole
  int64_t users_length;  // bytes of USERS.DAT
  bool alias_idx_present;
  bool aliases;          // SYSDAT1.DAT keeps an alias index
  int64_t user_count;    // whole records of USERS.DAT
  size_t sup_size;       // bytes of one USERS.SUP record
  BoardUsers users;
};

// How load_board treats a file of MWORK that is not there.
enum MissingFiles { MISSING_UNREADABLE, MISSING_AS_EMPTY };

// Reads the board in board.directory. SYSDAT1.DAT is always needed; with
// MISSING_UNREADABLE so is every file of MWORK (ALIAS.IDX only while the board
// keeps aliases), with MISSING_AS_EMPTY a file that does not exist counts as
// empty, as a conversion creates it. false, with the line that says why
// ("Unreadable: ...") in *failure, when a needed file cannot be read.
bool load_board(BoardImage& b, MissingFiles missing, std::string* failure);

// Whether the board software loads the index of names (alias: of aliases):
// it numbers its users, and the index holds an entry for each.
bool index_loads(const BoardImage& b, bool alias);
// Both of them, ALIAS.IDX only where the board keeps aliases.
bool indexes_load(const BoardImage& b);

// A text that more than one user holds as his name or his alias.
struct SharedText {
  const std::string* text;     // in users, which must outlive it
  std::vector<int32_t> users;  // in record order, each once
  bool first_as_alias;         // the first user holds it as his alias, not as his name
};

// Every text that more than one user holds as his name, or as his alias
// where aliases is true, in the order of the texts. Memory stays a few words
// per user whatever the board holds.
std::vector<SharedText> shared_texts(const BoardUsers& users, bool aliases);

// "user 3 "Cy Cole"": user r (from 1) of users, named.
std::string user_label(const BoardUsers& users, int64_t r);
