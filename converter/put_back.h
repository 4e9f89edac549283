// Putting a board back as its journal describes it: the run's appended
// records cut off, both indexes and their times restored, the files the run
// created removed; or, where that would lose another program's user, the run
// completed from the journal. Used by a run that fails and by `brelmoxa --undo`.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "converter/journal_file.h"

struct PutBackResult {
  bool done;                       // the board is as it was before the run, or holds the whole run
  bool completed;                  // the run was completed rather than put back
  std::string completed_for;       // then: the first user not the run's after its records ("user 6 \"Walk In\"")
  std::string problem;             // why not done, naming the file and the record
  std::vector<std::string> lines;  // one per file, what was done to it
};

// Works on the files under board.directory and nothing else. Everything is
// checked before anything changes: the journal's fields against the board, and
// every record past USERS.DAT's length in the journal, which must be the run's
// (whole, or torn or zeroed by a power cut) or another program's. Where none is
// another program's, the board is put back; where one is, the run is completed
// instead: its torn records written whole, the rest of its users appended, both
// indexes rebuilt from USERS.DAT. A rebuild's journal (rebuild_indexes) is
// recovered by rebuilding the indexes. A file is cut back only while it is as
// long as that check found it. Files are put back in the journal's order; the
// first that cannot be stops the rest. The journal itself is left to the caller.
// users and supplements, where given, are the run's own streams of USERS.DAT
// and USERS.SUP that hold their append regions: they are used and left open.
PutBackResult put_board_back(const JournalImage& image, bool rebuild_indexes, FILE* users = nullptr,
                             FILE* supplements = nullptr);
