// "What would a conversion do?", answered before anything is written.
#pragma once

// Previews the conversion of spitfire_dir's user file onto the board in
// board_dir and prints the report; returns the exit status: 0 nothing to warn
// about, 1 warnings, 2 when either side cannot be read.
int preview_conversion(const char* spitfire_dir, const char* board_dir);
