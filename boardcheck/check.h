// "Is this board consistent, and can every user be found?"
#pragma once

#include "boardcheck/board_image.h"
#include "boardcheck/findings.h"
#include "rules/journal_state.h"

// Checks the board in dir and prints the report; returns the exit status:
// 0 consistent, 1 not (an unfinished conversion included), 2 when the board
// cannot be read, or cannot be looked at now because a conversion is running
// on it.
int check_board(const char* dir);

// What the check finds on a board, in the order the report gives it, without
// the summary.
struct CheckFindings {
  Report report;
  int problems = 0;                // groups of SEVERITY_PROBLEM: the summary's count
  int shared = 0;                  // groups of SEVERITY_SHARED_NAME
  bool mended_by_reindex = false;  // there are problems, the index rebuild is the remedy of each, and the
                                   // rebuild mends every one (it cannot part two texts of one key)
};

// The mend a board with this journal allows (journal_kept: one no undo can take).
IndexMend index_mend(JournalState journal, bool journal_kept);

// The whole check of an image.
void check_image(const BoardImage& b, CheckFindings& findings);
