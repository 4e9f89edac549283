// A board and a Spitfire file to convert, and what a clean run of the program
// makes of them: the yardstick for a run that meets a fault or shares the
// files with another program.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/board_builder.h"

struct ConversionFixture {
  BoardSetup board;
  std::vector<SpitfireUser> source;
};

// Users "USER 0001", "USER 0002", ... with every field filled; every
// skip_every-th one (when above 0) has its skip byte set.
std::vector<SpitfireUser> numbered_spitfire_users(int count, int skip_every = 0);
// Board users "Old User 0001", ... with aliases "OLD ALIAS 0001", ...
std::vector<BoardUser> numbered_board_users(int count);

// board_users numbered board users, to_convert numbered Spitfire users to
// convert, and conferences and file areas for the supplement records.
ConversionFixture numbered_fixture(int board_users, int to_convert, int conferences = 2, int file_areas = 3);

// Two users on the board, three to convert, two conferences and three file
// areas: the first record the run appends is USERS.DAT record 3, whose
// supplement record is USERS.SUP bytes 52-77.
ConversionFixture two_users_and_three_to_convert();

// Three users on the board, two conferences and three file areas; five
// Spitfire records, of which the second and the fourth are not in use.
ConversionFixture records_not_in_use_between_live_ones();

// Lays the fixture out: the Spitfire directory sf, the board directory orv.
void lay_out_fixture(const ConversionFixture& fixture, const std::string& sf, const std::string& orv);

struct CleanRun {
  std::string output;                   // the program's standard output
  std::map<std::string, Bytes> board;   // every board file afterwards, by name below orv
};

// Runs build/brelmoxa on a fresh copy of the fixture, which must succeed.
CleanRun clean_run(const ConversionFixture& fixture);

// The first n lines of text (each with its line break).
std::string first_lines(const std::string& text, size_t n);

// The first length bytes of a file.
Bytes prefix(const Bytes& file, size_t length);
