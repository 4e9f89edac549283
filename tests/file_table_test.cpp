// The table of the board's files: each row found by its own name, and the
// journal's files in the journal's order, which is part of its layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boardlib/file_table.h"
#include "converter/run_files.h"

TEST(FileTable, EachRowStandsAtItsOwnPlace) {
  for (int f = 0; f < BOARD_FILE_COUNT; ++f) {
    SCOPED_TRACE(BOARD_FILES[f].name);
    EXPECT_EQ(board_file(static_cast<BoardFileId>(f)).id, f);
  }
}

TEST(FileTable, TheJournalHoldsTheRunsFilesInItsOwnOrder) {
  const std::vector<std::string> names = {"MCONF.DAT", "FAREA.DAT", "USERS.DAT", "USERS.SUP", "USERS.IDX", "ALIAS.IDX"};
  ASSERT_EQ(static_cast<size_t>(JOURNAL_FILE_COUNT), names.size());
  for (int i = 0; i < JOURNAL_FILE_COUNT; ++i) {
    EXPECT_EQ(journal_file_name(i), names[i]);
    EXPECT_EQ(journal_file_tail(i), "\\MWORK\\" + names[i]);
  }
}
