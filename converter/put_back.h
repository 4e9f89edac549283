// Putting a board back as its journal describes it: the run's appended
// records cut off, both indexes and their times restored, the files the run
// created removed. Used by a run that fails and by `brelmoxa --undo`.
#pragma once

#include <string>
#include <vector>

#include "converter/journal_file.h"

struct PutBackResult {
  bool done;                       // the board is as it was before the run
  std::string problem;             // why not, naming the file and the record
  std::vector<std::string> lines;  // one per file, what was done to it
};

// Works on the files under board.directory. Everything is checked before
// anything changes: bytes past a file's length in the journal must be the
// run's own (its users, mapped again from the Spitfire file the journal names,
// and their empty supplement records), or nothing is changed and the result
// names the first record that is not. Takes the same record locks as a run and
// waits the same way, and a file is cut back only while it is as long as
// that check found it. Files are put back in the journal's order; the first
// that cannot be stops the rest. The journal itself is left to the caller.
PutBackResult put_board_back(const JournalImage& image);
