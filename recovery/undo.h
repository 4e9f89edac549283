// `brelmoxa --undo orvaledir`: recovers a board that a run left with its
// journal (killed, a power loss, a rollback that failed).
#pragma once

// Returns the exit status (ExitStatus, journal.h): EXIT_DONE when the board
// is put back, the run completed, the journal was one that never reached the
// disk whole, or there was nothing to undo; EXIT_UNCHANGED when another run
// holds the journal, the journal cannot be undone as it is, or the undo
// stopped before it changed anything (the journal stays); EXIT_JOURNAL_STAYS
// when it changed part of the board and then could not go on (the journal
// stays, and the undo brings the board to an end when run again).
int run_undo(const char* typed_directory);

// True, after one line on standard output ("Not a board: DIR has no
// SYSDAT1.DAT"), for a folder without SYSDAT1.DAT or without MWORK.
bool refuse_folder_that_is_no_board(const char* typed_directory);
