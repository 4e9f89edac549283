// The board's own use between a stop and the undo, as the board's software
// makes it: a caller logging on (his record read and written back under its
// lock, his counters and last call changed), a caller registering the careful
// way or without locks, the operator mending a user. And a command stopped
// at its nth change to the board, through the host call table.
#pragma once

#include <string>
#include <vector>

#include "samples/files.h"

enum class BoardUse {
  OLD_USER_LOGS_ON,
  RUN_USER_LOGS_ON,
  CAREFUL_REGISTRATION,
  REGISTRATION_WITHOUT_LOCKS,
  OPERATOR_EDITS_A_USER,
  OPERATOR_RENAMES_A_RUN_USER,
};

const char* board_use_name(BoardUse use);

// What a use did, for the checks that follow the undo.
struct UseMade {
  bool made = false;      // false: there was nothing to use (no user of the run on the board)
  int64_t user = 0;       // the user it changed or added, from 1
  Bytes record;           // his USERS.DAT record as the use left it
  Bytes supplement;       // his USERS.SUP record as the use left it, where it wrote one
  bool registered = false;
  std::string renamed_from;  // a rename: the name he had
};

// Uses the board in orv as use says. run_names are the names of the run's
// users, so that a logon of one can find him (the first of them standing
// whole in his place; a rename takes the first with another after him);
// sup_size is the board's USERS.SUP record size.
UseMade use_board(const std::string& orv, BoardUse use, const std::vector<std::string>& run_names, size_t sup_size);

// In a forked child, before the command runs: every change it makes to a
// file (a write, a cut, an emptying open, a removal, a time set) is counted,
// one byte appended to tally each; at the nth (when nth is above 0) the
// child is killed just before the change. With from_trigger, counting starts
// only once start_counting_changes is called (a fault's action, say).
void count_changes(const std::string& tally, int nth, bool from_trigger = false);
void start_counting_changes();

// How many changes the counted command made.
int changes_counted(const std::string& tally);
