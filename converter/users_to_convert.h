// Which live users of the Spitfire file the run converts, decided once, in
// one pass over the file before the run: the journal's walk and the run's
// loop both take the list it leaves, so the journal holds exactly the users
// the run appends.
#pragma once

#include <cstdint>

// With the board open and the source file counted (records): reads the file
// once and leaves in conversion.to_convert the positions of the users to
// convert, in the file's order: every live user, or under --new-only those
// no board user is (see FileOnBoard). Before anything is written it refuses
//  - "Too many users: USERS.DAT" when the board's users and those to convert
//    add up past MAX_RECORD_NUMBER (the pass stops there), or at once, before
//    any record is read, when the file holds more records than a run can
//    number; the counts go to standard error;
//  - "Already converted: SFUSERS.DAT" when a plain run meets a live user that
//    a board user is; standard error says how many and which, how many are
//    new, and the --new-only and --again commands (spitfire_dir and board_dir
//    as typed).
// Under --new-only, standard error says which users are left as they are
// and which of those to convert share a name with another board user; with
// a report asked for, the users left are noted for it.
void choose_users_to_convert(int64_t records, const char* spitfire_dir, const char* board_dir);

// Under --new-only with no user to convert: the report (when asked for) is
// written, one line on standard output says so (board_dir as typed), and
// nothing on the board is changed. Returns the exit status, 0.
int nothing_to_convert(const char* board_dir);
