// Failures a run can see coming, refused before its first change.
#pragma once

#include <cstdint>

// With the board open and live records to convert: every file the run will
// rewrite can be opened for writing, and the file system holding MWORK has
// room for what the run will append and save, the journal included. Each
// refusal is one fatal message naming the file, with the reason on standard
// error. (That MWORK takes new files is shown by the journal, created there
// before anything else.)
void refuse_foreseeable_failures(int32_t users_to_add);

// Both index files open for writing now (one not there yet is created
// later, beside the journal): a refusal is "Unable to open: USERS.IDX" or
// "Unable to open: ALIAS.IDX" with the reason on standard error (a link in
// MWORK is refused so).
void refuse_unwritable_indexes();
