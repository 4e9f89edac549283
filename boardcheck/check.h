// "Is this board consistent, and can every user be found?"
#pragma once

#include <string>
#include <vector>

#include "boardcheck/board_image.h"

// Checks the board in dir and prints the report; returns the exit status:
// 0 consistent, 1 not (an unfinished conversion included), 2 when the board
// cannot be read, or cannot be looked at now because a conversion is running
// on it.
int check_board(const char* dir);

// What the check finds on a board, its lines in the order the report gives
// them, without the summary.
struct CheckFindings {
  std::vector<std::string> lines;  // each with its prefix: "Problem: ", "Note: ", "Shared name: " or none
  std::vector<bool> index_problem; // per line: a Problem that the index rebuild mends
  int problems = 0;                // Problem lines
  int shared = 0;                  // Shared name lines
  bool mended_by_reindex = false;  // there are problems, all of the indexes, and the index rebuild
                                   // mends every one (it cannot part two texts of one key)
};

// The whole check of an image (typed_dir names the board in the advice lines).
void check_image(const BoardImage& b, const char* typed_dir, CheckFindings& findings);

// The operator's command that rebuilds the name indexes, for messages.
std::string reindex_command(const char* typed_dir);
