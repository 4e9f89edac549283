// Boards and Spitfire files for the second-run tests: a board that a real
// run of the program has already converted a file onto, and the changes the
// board's own software makes to its users afterwards.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/board_builder.h"

// The first Spitfire file of the second-run and migration tests: callers
// "USER 0001" to "USER 0005", the third deleted on Spitfire already.
std::vector<SpitfireUser> first_file();

// Three old users, two conferences, one file area.
void three_old_users(const std::string& orv);

// The board of three after the first file was converted onto it: callers 1,
// 2, 4 and 5 as users 4 to 7.
void converted_once(const std::string& orv);

// text with "{sf}" and "{orv}" replaced by the two directories as typed.
std::string with_directories(std::string text, const std::string& sf, const std::string& orv);

// Converts users onto the board in orv with the program itself, through a
// Spitfire directory of its own (the run must succeed). again: with --again.
void convert_onto(const std::string& orv, const std::vector<SpitfireUser>& users, bool again = false);

// Writes value over one byte of user record r (from 1) of orv's USERS.DAT, as
// a user editor or a logon changes a field.
void change_user_byte(const std::string& orv, int r, size_t offset, uint8_t value);

// A caller registering through the board's own software: his record
// appended to USERS.DAT with an empty supplement record, and both indexes
// rewritten with his keys among the others, in key order.
void register_on_board(const std::string& orv, const Bytes& record);

// The record of a Spitfire user as a conversion writes it.
Bytes converted_record(const SpitfireUser& user);

// Spitfire users "USER 0001" to "USER 00NN" (numbered_spitfire_users), of
// which those listed as deleted have their skip byte set.
std::vector<SpitfireUser> spitfire_callers(int count, const std::vector<int>& deleted = {});

// A board and a Spitfire file laid out fresh, previewed, and converted by a
// plain run of the program.
struct PlainRun {
  ScratchDir sf, orv;
  ProgramResult preview{}, run{};
  std::map<std::string, FileState> before;  // the board as laid out, aged
};
typedef std::function<void(const std::string& sf, const std::string& orv)> LayOut;
void preview_and_convert(PlainRun& r, const LayOut& lay_out);

// The run refused the file as converted before ({sf} and {orv} in refusal
// for the directories): its message, standard error, the board untouched, and
// the preview's warning, in gtest expectations.
void expect_refused_as_converted(const PlainRun& r, const std::string& refusal);

// The lines of a report that begin with prefix.
std::vector<std::string> lines_beginning(const std::string& output, const std::string& prefix);
