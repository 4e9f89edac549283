// A Spitfire file converted onto this board before: a second conversion would
// put every user on the board twice, and the board would then find some of
// them by name in their new, empty copy. The run refuses it unless the
// operator asks for it with --again.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

constexpr char ALREADY_CONVERTED[] = "Already converted: SFUSERS.DAT";

// The board users by name, each to be paired with at most one user to
// convert of the same name text (and so the same name key), as the run would
// write that name. A file converted before pairs every one of its users.
struct SameNames {
  std::map<std::string, std::deque<int32_t>> unpaired;  // board users by name, in record order
  int64_t live = 0;                                     // users to convert looked at
  int64_t paired = 0;                                   // of them, paired with a board user
  std::vector<int32_t> first_paired;                    // the first few board users paired
};

void add_board_name(SameNames& names, const std::string& name, int32_t user);

// Pairs a user to convert, named as the run would write the name, with the
// first board user of that name not paired yet; false when none is left.
bool pair_live_name(SameNames& names, const std::string& name);

// At least one user to convert, and every one of them paired.
bool every_live_name_paired(const SameNames& names);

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
