// The program's run as the tests see it: the lines it prints around its
// users, the Spitfire users and board users the runs start from, and the
// three directories of one run.
#pragma once

#include <string>
#include <vector>

#include "tests/support/board_builder.h"

// The banner every run prints first, and the four lines of a run that gets
// as far as its indexes.
extern const std::string BANNER;
extern const std::string INDEX_LINES;

// "Converted: name" lines, one per name.
std::string converted_lines(const std::vector<std::string>& names);

// A Spitfire user in use, with its counter (offset 310).
SpitfireUser live_user(const std::string& name, uint16_t counter = 0);

// A Spitfire user in use who registered on his own: a street address, city
// and phone number of his own, so that no board user is he, whatever names
// they share.
SpitfireUser newcomer(const std::string& name);

// A Spitfire user with its skip byte set (to skip, 1 unless told).
SpitfireUser skipped(const std::string& name, uint8_t skip = 1);

// The existing users of the larger boards: names nobody shares
// ("User 00001", ... with handles "Handle 1", ...).
std::vector<BoardUser> numbered_users(int count);

struct Boards {
  ScratchDir spitfire, board, expected;
  ProgramResult result{};

  // The program itself on spitfire and board.
  void convert();
  // The same run inside the test's process, where the host calls can be
  // watched; what it prints is dropped. options come before the directories.
  int convert_here(const std::vector<std::string>& options = {});
};
