// The board data set: what open_board_files reads, counts, allocates, loads
// and creates, the numbered files' openers and counts, and single-record
// files that are never created.
#include <gtest/gtest.h>

#include <cstring>

#include "boardlib/dataset.h"
#include "boardlib/share.h"
#include "platform/platform.h"
#include "tests/support/board_builder.h"
#include "tests/support/dataset_fixture.h"

// ---------------------------------------------------------------- boards that open

TEST(OpenBoardFiles, ThreeUsersWithAliases) {
  // The board is one global that the tests share, so each test resets it first; otherwise counts,
  // pointers or streams of an earlier test could satisfy the checks.
  reset_board_for_test();
  ScratchDir dir;
  build_board(dir.path, three_users(true));
  // Both indexes are read before the board is opened, so the tables in memory are later compared
  // with the bytes as they were laid out.
  Bytes users_idx = read_file(dir / "MWORK/USERS.IDX");
  Bytes alias_idx = read_file(dir / "MWORK/ALIAS.IDX");
  set_board_directory(dir.path);
  // An empty message means that the open reported no failure. It is asserted, not just expected,
  // because the checks below read through pointers that only a completed open sets.
  ASSERT_EQ(open_message(), "");

  EXPECT_EQ(board.share_installed, 1);
  EXPECT_EQ(std::memcmp(board.sysdat1_record, sysdat1_bytes(true).data(), 256), 0);
  EXPECT_EQ(board.conferences, 2);
  EXPECT_EQ(board.file_areas, 3);
  // A supplement record takes 10 bytes per conference and 2 per file area: 2 * 10 + 3 * 2 = 26.
  EXPECT_EQ(board.user_sup_size, 26u);
  EXPECT_EQ(board.users, 3);
  ASSERT_NE(board.conference_table, nullptr);
  ASSERT_NE(board.file_area_table, nullptr);
  // The tables have the sizes of the two parts of a supplement record, 20 and 6 bytes, and start
  // zeroed.
  EXPECT_EQ(Bytes(board.conference_table, board.conference_table + 20), Bytes(20, 0));
  EXPECT_EQ(Bytes(board.file_area_table, board.file_area_table + 6), Bytes(6, 0));
  ASSERT_NE(board.user_index, nullptr);
  ASSERT_NE(board.alias_index, nullptr);
  // An index entry is 6 bytes, so three users fill 18.
  EXPECT_EQ(Bytes(board.user_index, board.user_index + 18), users_idx);
  EXPECT_EQ(Bytes(board.alias_index, board.alias_index + 18), alias_idx);
  // The user files stay open for the run; the counted ones do not.
  EXPECT_NE(board.users_stream, nullptr);
  EXPECT_NE(board.users_sup_stream, nullptr);
  EXPECT_EQ(board.mconf_stream, nullptr);
  EXPECT_EQ(board.farea_stream, nullptr);
  EXPECT_EQ(host_same_file(board.users_stream, (dir.path + "\\MWORK\\USERS.DAT").c_str()), 1);
  EXPECT_EQ(host_same_file(board.users_sup_stream, (dir.path + "\\MWORK\\USERS.SUP").c_str()), 1);

  close_board_files();
  // Closing also nulls the streams and tables, so nothing is left pointing at a closed file or a
  // released block.
  EXPECT_EQ(board.users_stream, nullptr);
  EXPECT_EQ(board.users_sup_stream, nullptr);
  EXPECT_EQ(board.conference_table, nullptr);
  EXPECT_EQ(board.file_area_table, nullptr);
  EXPECT_EQ(board.user_index, nullptr);
  EXPECT_EQ(board.alias_index, nullptr);
}

TEST(OpenBoardFiles, NoConferencesAndNoFileAreas) {
  reset_board_for_test();
  ScratchDir dir;
  BoardSetup setup;
  setup.users = THREE_USERS;
  build_board(dir.path, setup);
  set_board_directory(dir.path);
  ASSERT_EQ(open_message(), "");
  // With no conferences and no file areas the record size is 0, and the tables stay null instead
  // of becoming empty blocks.
  EXPECT_EQ(board.user_sup_size, 0u);
  EXPECT_EQ(board.conference_table, nullptr);
  EXPECT_EQ(board.file_area_table, nullptr);
}

TEST(OpenBoardFiles, AnIndexLongerThanNeededIsAccepted) {
  reset_board_for_test();
  ScratchDir dir;
  build_board(dir.path, three_users(true));
  // Five entries make 30 bytes, where the three users need only 18.
  std::vector<IndexPair> five = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
  write_file(dir / "MWORK/USERS.IDX", index_bytes(five));
  set_board_directory(dir.path);
  ASSERT_EQ(open_message(), "");
  // The capacity follows the user count, not the file's length, and the entries kept are the first
  // three in file order.
  EXPECT_EQ(board.user_index_capacity, 3u);
  EXPECT_EQ(read_index_pairs(Bytes(board.user_index, board.user_index + 18)),
            std::vector<IndexPair>(five.begin(), five.begin() + 3));
}

TEST(OpenBoardFiles, CreatesTheMissingNumberedFilesEmpty) {
  reset_board_for_test();
  ScratchDir dir;
  make_dir(dir / "mwork");  // found whatever its case
  write_file(dir / "SYSDAT1.DAT", sysdat1_bytes(true));
  set_board_directory(dir.path);
  ASSERT_EQ(open_message(), "");
  // The list is exact: the new files go into the existing lower-case folder, and no index file is
  // created for a board without users.
  EXPECT_EQ(list_files(dir.path), (std::vector<std::string>{"SYSDAT1.DAT", "mwork/FAREA.DAT", "mwork/MCONF.DAT",
                                                           "mwork/USERS.DAT", "mwork/USERS.SUP"}));
  EXPECT_EQ(board.conferences, 0);
  EXPECT_EQ(board.file_areas, 0);
  EXPECT_EQ(board.users, 0);
  EXPECT_EQ(read_file(dir / "SYSDAT1.DAT"), sysdat1_bytes(true)) << "the system record is only read";
}

TEST(OpenBoardFiles, TheLimitsThemselvesAreAccepted) {
  reset_board_for_test();
  ScratchDir dir;
  build_board(dir.path, BoardSetup{});
  // The division by 256 drops the 255 odd bytes, which leaves 6553 conferences and 65530 bytes of
  // supplement record.
  sized_file(dir / "MWORK/MCONF.DAT", 6553 * 256 + 255);  // a stray part is no record
  // One more file area would make the record 65536 bytes, more than 16 bits can hold.
  sized_file(dir / "MWORK/FAREA.DAT", 2 * 1280);         // 65530 + 4 = 65534 bytes
  // 32767 is the largest signed 16-bit number; both indexes get exactly one 6-byte entry for each
  // user.
  sized_file(dir / "MWORK/USERS.DAT", 32767 * 256);
  sized_file(dir / "MWORK/USERS.IDX", 32767 * 6);
  sized_file(dir / "MWORK/ALIAS.IDX", 32767 * 6);
  set_board_directory(dir.path);
  ASSERT_EQ(open_message(), "");
  EXPECT_EQ(board.conferences, 6553);
  EXPECT_EQ(board.file_areas, 2);
  EXPECT_EQ(board.user_sup_size, 65534u);
  EXPECT_EQ(board.users, 32767);
  EXPECT_EQ(board.user_index_capacity, 32767u);
  EXPECT_EQ(board.alias_index_capacity, 32767u);
}

// ---------------------------------------------------------------- openers and counts

TEST(NumberedFiles, UsersSupOpenerCreatesAndOpensReadWrite) {
  reset_board_for_test();
  ScratchDir dir;
  make_dir(dir / "MWORK");
  set_board_directory(dir.path);
  // The opener runs on its own, without open_board_files, in a folder that has no USERS.SUP yet.
  open_users_sup();
  ASSERT_NE(board.users_sup_stream, nullptr);
  EXPECT_EQ(fwrite("ab", 1, 2, board.users_sup_stream), 2u);
  // The two bytes may still sit in the stream's buffer; without the flush, reading the file by its
  // path could find it empty.
  EXPECT_EQ(fflush(board.users_sup_stream), 0);
  EXPECT_EQ(read_file(dir / "MWORK/USERS.SUP"), bytes_of("ab"));
  fclose(board.users_sup_stream);
}

// ---------------------------------------------------------------- single-record files

TEST(SingleRecordFiles, MissingIsNeverCreated) {
  reset_board_for_test();
  detect_share();
  CountedPauses pauses;
  ScratchDir dir;
  InDirectory here(dir.path);
  set_board_directory(dir.path);
  // Nothing was laid out in the folder, so every file is missing for both its read and its write.
  for (const SingleRecordCase& c : single_record_files(dir)) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_of(c.read), std::string("Unable to open: ") + c.name);
    EXPECT_EQ(message_of(c.write), std::string("Unable to open: ") + c.name);
  }
  EXPECT_TRUE(list_files(dir.path).empty());
  // A missing file is reported at once; waiting and trying again would show up in this count.
  EXPECT_EQ(CountedPauses::count, 0);
}
