// `brelmoxa --undo orvaledir`: puts back a board that a run left with its
// journal (killed, a power loss, a rollback that failed).
#pragma once

// Returns the exit status: 0 when the board is as it was before that run, or
// had nothing to undo, or held only a journal torn before the run changed
// anything; 1 when another run holds the journal or the board could not be put
// back (then nothing was changed and the journal stays).
int run_undo(const char* typed_directory);

// True, after one line on standard output ("Not a board: DIR has no
// SYSDAT1.DAT"), for a folder without SYSDAT1.DAT or without MWORK.
bool refuse_folder_that_is_no_board(const char* typed_directory);
