// Looking users up by name and by alias in index tables, exactly as the board
// does (the library's own lookup), and saying why a user is not found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "boardcheck/board_image.h"
#include "boardlib/index.h"
#include "rules/plan.h"

// A user whose name or alias does not lead back to that user, nor to another
// user holding the same text.
struct LookupMiss {
  int64_t user;        // from 1
  bool by_alias;       // the text looked up was the alias
  uint32_t key;        // the text's key
  int16_t found;       // the record number the lookup answered, or -1
  bool through_alias;  // that answer came from the alias table
  std::string why;     // as the report says it: "its key leads to user 2 "Bob Baker""
};

// Looks every user of users up by name, and by alias while tables.aliases.
std::vector<LookupMiss> look_up_users(const BoardUsers& users, const IndexTables& tables);

// The record number a lookup of text answers in tables, or -1.
int16_t look_up_text(const IndexTables& tables, const std::string& text);

// The keys of every user, record r at r - 1.
std::vector<UserKeys> keys_of_users(const BoardUsers& users);

// 0x0000ABCD
std::string hex_key(uint32_t key);
