// A converted user written to the board: its record, its supplement, its
// line, and the user files settled before the indexes are saved.
#pragma once

// Appends board.user_record, a user as the run converts him, as the next
// record of USERS.DAT (users + k, after any users other programs appended
// meanwhile, which are kept and keyed) with an empty supplement record, and
// reports it. Each place is checked under its lock before it is written:
// nobody's record is ever written over.
void append_user_record();

// After the last conversion and before the indexes are saved: holds the lock
// on the place past USERS.DAT's last record (until the file is closed at the
// commit), so that no careful program appends a user the saved indexes would
// miss; keys any user another program appended before that; and stops the run
// when USERS.DAT or USERS.SUP was shortened or replaced by another file.
void settle_user_files();
