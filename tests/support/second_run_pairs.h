// Boards and Spitfire files for the second-run tests: a board that a real
// run of the program has already converted a file onto, and the changes the
// board's own software makes to its users afterwards.
#pragma once

#include <string>
#include <vector>

#include "tests/support/board_builder.h"

// Converts users onto the board in orv with the program itself, through a
// Spitfire directory of its own (the run must succeed). again: with --again.
void convert_onto(const std::string& orv, const std::vector<SpitfireUser>& users, bool again = false);

// Writes value over one byte of user record r (from 1) of orv's USERS.DAT, as
// a user editor or a logon changes a field.
void change_user_byte(const std::string& orv, int r, size_t offset, uint8_t value);

// The lines of a report that begin with prefix.
std::vector<std::string> lines_beginning(const std::string& output, const std::string& prefix);
