// Rebuilding a board's name indexes from USERS.DAT alone.
#pragma once

// `brelmoxa --reindex orvaledir`: returns the exit status; fatal conditions go
// through the error hook.
int run_reindex(const char* typed_directory);
