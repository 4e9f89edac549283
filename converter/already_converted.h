// A Spitfire file converted onto this board before: a second conversion would
// put every user on the board twice, and the board would then find some of
// them by name in their new, empty copy. The run refuses it unless the
// operator asks for it with --again.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

constexpr char ALREADY_CONVERTED[] = "Already converted: SFUSERS.DAT";

// The board users by name text (and so by name key), and which of them the
// users to convert, named as the run would write their names, have found. A
// file converted before finds a board user for every one of its users.
struct SameNames {
  std::map<std::string, int32_t> first_holder;  // the first board user of each name
  int64_t live = 0;                             // users to convert looked at
  int64_t found = 0;                            // of them, with a board user of their name
  std::set<int32_t> board_users;                // the board users found, each once
  std::vector<int32_t> first_found;             // the first few of them, in the file's order
};

// Board users in record order: the first of a name is the one kept.
void add_board_name(SameNames& names, const std::string& name, int32_t user);

// Looks a user to convert up by name; false when no board user has it.
bool find_live_name(SameNames& names, const std::string& name);

// At least one user to convert, and a board user of the same name for every one.
bool every_live_name_found(const SameNames& names);

// Why a file is taken for converted: the count, the first board users, and
// the command that converts it all the same (spitfire_dir and board_dir as
// the operator typed them). The run says it on standard error beside its
// refusal, the preview in its warning.
std::string already_converted_reason(const SameNames& names, const char* spitfire_dir, const char* board_dir);

// With the board open and the source file counted: refuses, before anything
// is written, a file whose every live user already has a board user of the
// same name ("Already converted: SFUSERS.DAT", the count and the first board
// users on standard error), unless the run was asked for with --again. A
// board user counts when the user index holds him under the live user's name
// key and his record holds the same name text. A file with no live user, or
// with only some of its names on the board, passes.
void refuse_already_converted(int64_t records, const char* spitfire_dir, const char* board_dir);
