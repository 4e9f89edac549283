// "What would a conversion do?", answered before anything is written.
#pragma once

// Previews the conversion of spitfire_dir's user file onto the board in
// board_dir and prints the report; returns the exit status: 0 nothing to warn
// about, 1 warnings (a refusal foreseen, an unfinished conversion included),
// 2 when either side cannot be read, or a conversion is running on the board
// now. Reads only: opens nothing for writing, creates nothing, takes only
// shared locks, and streams the Spitfire file, keeping per converted user no
// more than its name, its alias and their keys (at most as many users as a
// board numbers).
// new_only: the conversion previewed is brelmoxa --new-only, which converts
// only the live users no board user is.
int preview_conversion(const char* spitfire_dir, const char* board_dir, bool new_only);
