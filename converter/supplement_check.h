// A board whose USERS.SUP was laid out for other counts of conferences or file
// areas than MCONF.DAT and FAREA.DAT give now (one of them missing, or
// shorter than when USERS.SUP was written).
#pragma once

// Right after the board's files are opened: when the supplement record size
// is not 0 and USERS.SUP already holds at least (users + 1) records of that
// size, the run's new supplement records would be written over records that
// are there, so the run ends with "Supplement records past the last user:
// USERS.SUP", before anything is written. Standard error gets the counts and
// the board check to run (board_dir as the operator typed it). A USERS.SUP
// that is shorter, or ends in part of a record, passes.
void refuse_supplement_past_last_user(const char* board_dir);
