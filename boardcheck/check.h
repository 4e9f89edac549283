// "Is this board consistent, and can every user be found?"
#pragma once

#include <string>
#include <vector>

#include "boardcheck/board_image.h"
#include "converter/journal_state.h"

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

// What the advice lines may send the operator to for what the index rebuild
// mends: the rebuild itself; while a killed run's journal stands on the board
// (the rebuild refuses such a board), the undo first; or, beside a journal no
// undo can take, nothing.
enum IndexMend { MEND_BY_REINDEX, MEND_AFTER_UNDO, MEND_NONE };

// The mend a board with this journal allows (journal_kept: one no undo can take).
IndexMend index_mend(JournalState journal, bool journal_kept);

// The whole check of an image (typed_dir names the board in the advice lines).
void check_image(const BoardImage& b, const char* typed_dir, IndexMend mend, CheckFindings& findings);

// The operator's command that rebuilds the name indexes, for messages.
std::string reindex_command(const char* typed_dir);

// "brelmoxa --undo DIR comes first; check again after it": what a problem of
// a board with an unfinished conversion is told instead of its mend.
std::string undo_comes_first(const char* typed_dir);

// The line that says what the undo of a killed run's journal will do, the
// first thing either look says of such a board.
std::string unfinished_line(const char* typed_dir);
