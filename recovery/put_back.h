// Recovery of a board a run left: its appended records cut off, both indexes
// and their times restored, the files the run created removed; or, where
// that would lose another program's user, the run completed from the
// journal. Used by a run that fails and by `brelmoxa --undo`.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "rules/journal_layout.h"
#include "rules/record_slots.h"

struct PutBackResult {
  bool done;                       // the run is undone, or completed: the journal may go
  RecoveryOutcome outcome;         // what was decided (when done, what was carried out)
  bool changed;                    // anything on the board was changed
  bool as_before;                  // done, and the board is as it was before the run, byte for byte
  bool times_not_restored;         // a file's last-write time could not be set back
  std::string completed_for;       // completing: the first user not the run's after its records ("user 6 \"Walk In\"")
  std::vector<std::string> left_out;  // completing at the board's limit: the run's users that did not fit
  std::string problem;             // why not done, naming the file and the record
  std::vector<std::string> lines;  // one per file, what was done to it
  std::string journal_not_removed; // done, but the journal stays: the host's reason
};

// Works on the files under board.directory and nothing else. Everything is
// checked before anything changes: the journal's fields against the board,
// and every record slot past the journal's users, judged by itself
// (record_slots.h). Where no other program's user stands after a slot of
// the run, the board is put back (cut at the run's first slot); where one
// does, the run is completed around him. A rebuild's journal (rebuild_indexes)
// is recovered by rebuilding the indexes. Each index is left as a true index
// of USERS.DAT as recovery leaves it. A file is cut back only while it is as
// long as the check found it. The journal itself is left to the caller.
// journal is where the run's user records are read from; users and
// supplements, where given, are streams of USERS.DAT and USERS.SUP that hold
// their append regions: they are used and left open.
PutBackResult put_board_back(const JournalImage& image, const JournalSource& journal, bool rebuild_indexes,
                             FILE* users = nullptr, FILE* supplements = nullptr);
