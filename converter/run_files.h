// The board's files that a conversion or a rebuild may create or change: one
// list for the run, its journal, its undo and the preview that foresees it.
#pragma once

#include "boardlib/file_table.h"

// The files a run may create or change, in the journal's order.
enum JournalFileIndex {
  JOURNAL_MCONF_DAT,
  JOURNAL_FAREA_DAT,
  JOURNAL_USERS_DAT,
  JOURNAL_USERS_SUP,
  JOURNAL_USERS_IDX,
  JOURNAL_ALIAS_IDX,
  JOURNAL_FILE_COUNT
};

// The board file (file_table.h) at that place of the journal.
BoardFileId journal_board_file(int index);

// Its name ("USERS.DAT") and where it is under the board directory
// ("\MWORK\USERS.DAT"), as its row gives them.
const char* journal_file_name(int index);
const char* journal_file_tail(int index);
