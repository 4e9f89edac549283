// Numbered records of USERS.DAT moved by number between the file and its
// buffer, at the end of the file and far past 16 bits of offset.
#include <gtest/gtest.h>

#include <cstring>

#include "boardlib/dataset.h"
#include "tests/support/board_builder.h"
#include "tests/support/records_fixture.h"

TEST_F(Records, WritingJustPastTheEndAppends) {
  open_board(0, 0);
  ASSERT_EQ(count_users(), 3);
  Bytes before = read_file(path("USERS.DAT"));
  Bytes record = pattern(256, 0x44);
  memcpy(board.user_record, record.data(), 256);
  write_user(static_cast<int16_t>(count_users() + 1));
  Bytes after = read_file(path("USERS.DAT"));
  EXPECT_EQ(after.size(), 1024u);
  EXPECT_EQ(after, joined({before, record}));
  EXPECT_EQ(count_users(), 4);
}

// Record numbers reach 32767; offsets past 16 bits land where they belong.
TEST_F(Records, HighRecordNumbersLandAtTheirOwnOffsets) {
  open_board(0, 0);
  Bytes before = read_file(path("USERS.DAT"));
  Bytes record = pattern(256, 0x55);
  memcpy(board.user_record, record.data(), 256);
  for (int16_t n : {int16_t{300}, int16_t{32767}}) {
    SCOPED_TRACE(n);
    write_user(n);
    Bytes after = read_file(path("USERS.DAT"));
    ASSERT_EQ(after.size(), static_cast<size_t>(n) * 256);
    EXPECT_EQ(slice(after, 0, 768), before);
    EXPECT_EQ(slice(after, (static_cast<size_t>(n) - 1) * 256, 256), record);
    memset(board.user_record, 0, 256);
    read_user(n);
    EXPECT_EQ(Bytes(board.user_record, board.user_record + 256), record);
  }
}
