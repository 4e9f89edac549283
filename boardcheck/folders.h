// Which folder the operator named wrongly, and why, told before any of its
// files is read: a mistyped path, a file named in place of the folder, or the
// folder above or below the board's main folder would otherwise read as a
// board that lacks its first file.
#pragma once

#include <string>

// "" when the board directory (board.directory, as set from typed_dir) is an
// Orvale board's main folder, as far as the check needs to know it there:
// SYSDAT1.DAT in it, and with needs_mwork the MWORK folder too (a conversion
// never creates either). Otherwise the "Unreadable: " line that says what is
// wrong; where the host would not show the folder, standard error says why.
std::string board_folder_failure(const char* typed_dir, bool needs_mwork);

// The same for the Spitfire directory: a folder with a WORK folder in it.
// Whether WORK\SFUSERS.DAT is there is left to the reading of it.
std::string spitfire_folder_failure(const char* typed_dir);
