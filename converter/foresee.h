// Failures a run can see coming, refused before its first change.
#pragma once

#include <cstdint>

// With the board open and live records to convert: every file the run will
// rewrite can be opened for writing, and the file system holding MWORK has
// room for what the run will append and save, the journal included. Each
// refusal is one fatal message naming the file, with the reason on standard
// error. (That MWORK takes new files is shown by the journal, created there
// before anything else.)
void refuse_foreseeable_failures(int32_t live);

// Both index files open for writing now (one not there yet is created
// later, beside the journal): a refusal is "Unable to open: USERS.IDX" or
// "Unable to open: ALIAS.IDX" with the reason on standard error (a link in
// MWORK is refused so).
void refuse_unwritable_indexes();

// The bytes a conversion of live users onto a board of users with
// supplement records of sup_size bytes needs on the disk of MWORK beyond what
// the board's files hold now: the appended records, the growth of both indexes
// (whose files are users_idx_length and alias_idx_length bytes now), the
// journal with both old indexes in it, and room for each file's last block.
// The conversion refuses a disk with less room; the preview foresees it.
int64_t bytes_a_conversion_needs(int64_t users, int64_t live, int64_t sup_size, int64_t users_idx_length,
                                 int64_t alias_idx_length);
