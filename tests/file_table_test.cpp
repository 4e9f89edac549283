// The table of the board's files: each row found by its own name, each
// single-record file in its own folder, and the journal's files in the
// journal's order, which is part of its layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boardlib/dataset.h"
#include "boardlib/file_table.h"
#include "boardlib/share.h"
#include "rules/journal_layout.h"
#include "tests/support/dataset_fixture.h"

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
    EXPECT_EQ(board_file(journal_board_file(i)).name, names[i]);
    EXPECT_EQ(board_file(journal_board_file(i)).tail, "\\MWORK\\" + names[i]);
  }
}

// SYSDAT1.DAT lies in the board directory, SYSDAT2.DAT and NODE.DAT in the
// current one, DOORS.TMP in the folder its caller gives; a file of the same
// name in any other of them is not the one read.
TEST(FileTable, EachSingleRecordFileIsReadFromItsOwnFolder) {
  reset_board_for_test();
  detect_share();
  ScratchDir board_dir, current, given;
  InDirectory here(current.path);
  set_board_directory(board_dir.path);
  const struct {
    const char* name;
    void (*read)();
    uint8_t* record;
    const ScratchDir& folder;
  } files[] = {
      {"SYSDAT1.DAT", read_sysdat1, board.sysdat1_record, board_dir},
      {"SYSDAT2.DAT", read_sysdat2, board.sysdat2_record, current},
      {"NODE.DAT", read_node, board.node_record, current},
  };
  uint8_t fill = 1;
  for (const auto& f : files) {
    for (const ScratchDir* folder : {&board_dir, &current, &given})
      write_file(*folder / f.name, Bytes(256, folder == &f.folder ? fill : 0xEE));
    SCOPED_TRACE(f.name);
    f.read();
    EXPECT_EQ(Bytes(f.record, f.record + 256), Bytes(256, fill));
    ++fill;
  }
  for (const ScratchDir* folder : {&board_dir, &current}) write_file(*folder / "DOORS.TMP", Bytes(256, 0xEE));
  write_file(given / "DOORS.TMP", Bytes(256, fill));
  read_doors_tmp(given.path.c_str());
  EXPECT_EQ(Bytes(board.doors_tmp_record, board.doors_tmp_record + 256), Bytes(256, fill));
}
