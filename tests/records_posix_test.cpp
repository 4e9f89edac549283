// Numbered records of MCONF.DAT, FAREA.DAT, USERS.DAT and USERS.SUP, moved by
// number between the files and their buffers, with the reopen-and-retry
// discipline, checked in the files and in the host calls they make.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>

#include "boardlib/dataset.h"
#include "boardlib/dataset.h"
#include "boardlib/waiting.h"
#include "tests/support/board_builder.h"
#include "tests/support/host_faults.h"
#include "tests/support/lock_holder.h"
#include "tests/support/records_fixture.h"

namespace {

std::vector<RecordedLock> locked_once(short type, off_t start, off_t length) {
  return {{type, start, length, 0}, {F_UNLCK, start, length, 0}};
}

// One numbered file of whole records and its accessors.
struct NumberedFile {
  const char* name;
  size_t record_size;
  uint8_t* buffer;
  void (*open)();
  void (*read)(int16_t);
  void (*write)(int16_t);
};

const NumberedFile NUMBERED_FILES[] = {
    {"MCONF.DAT", 256, board.conference_record, open_mconf, read_conference, write_conference},
    {"FAREA.DAT", 1280, board.file_area_record, open_farea, read_file_area, write_file_area},
    {"USERS.DAT", 256, board.user_record, open_users, read_user, write_user},
};

}  // namespace

TEST_F(Records, EachFileMovesRecordNAtItsOffsetUnderALockOfExactlyItsBytes) {
  for (const NumberedFile& f : NUMBERED_FILES) {
    SCOPED_TRACE(f.name);
    open_board(3, 3);
    f.open();  // MCONF.DAT and FAREA.DAT were closed after the startup count
    Bytes before = read_file(path(f.name));
    off_t size = static_cast<off_t>(f.record_size);

    HostFaults faults;
    f.read(2);
    EXPECT_EQ(Bytes(f.buffer, f.buffer + f.record_size), slice(before, f.record_size, f.record_size));
    EXPECT_EQ(HostFaults::locks, locked_once(F_WRLCK, size, size));

    Bytes record = pattern(f.record_size, 0x99);
    memcpy(f.buffer, record.data(), f.record_size);
    HostFaults::locks.clear();
    f.write(3);
    EXPECT_EQ(read_file(path(f.name)), joined({slice(before, 0, 2 * f.record_size), record}));
    EXPECT_EQ(HostFaults::locks, locked_once(F_WRLCK, 2 * size, size));
    EXPECT_EQ(HostFaults::count(HostCall::PWRITE), 1);
    // A transfer that succeeds keeps the stream it was given.
    EXPECT_EQ(HostFaults::count(HostCall::OPEN), 0);
    EXPECT_EQ(HostFaults::count(HostCall::CLOSE), 0);
  }
}

// The supplement record is the conference part and then the file-area part,
// each moved under its own lock, either skipped when the board has none.
TEST_F(Records, SupplementRecordPartsEachUnderItsOwnLock) {
  struct Case {
    int conferences;
    int file_areas;
  };
  for (const Case& c : {Case{0, 0}, Case{2, 0}, Case{0, 3}, Case{2, 3}}) {
    SCOPED_TRACE(std::to_string(c.conferences) + " conferences, " + std::to_string(c.file_areas) + " file areas");
    open_board(c.conferences, c.file_areas);
    size_t conf_part = 10u * static_cast<size_t>(c.conferences);
    size_t area_part = 2u * static_cast<size_t>(c.file_areas);
    size_t size = conf_part + area_part;
    ASSERT_EQ(board.user_sup_size, size);
    Bytes before = read_file(path("USERS.SUP"));
    ASSERT_EQ(before.size(), 3 * size);

    HostFaults faults;
    read_user_sup(2);
    std::vector<RecordedLock> expected;
    if (conf_part != 0) {
      EXPECT_EQ(Bytes(board.conference_table, board.conference_table + conf_part), slice(before, size, conf_part));
      expected = locked_once(F_WRLCK, static_cast<off_t>(size), static_cast<off_t>(conf_part));
    }
    if (area_part != 0) {
      EXPECT_EQ(Bytes(board.file_area_table, board.file_area_table + area_part),
                slice(before, size + conf_part, area_part));
      for (const RecordedLock& l : locked_once(F_WRLCK, static_cast<off_t>(size + conf_part), static_cast<off_t>(area_part)))
        expected.push_back(l);
    }
    EXPECT_EQ(HostFaults::locks, expected);

    // Record 4 of a 3-record file: with 2 conferences and 3 file areas it is
    // 26 bytes long and takes bytes 78 to 103.
    Bytes conf_bytes = pattern(conf_part, 0xC0);
    Bytes area_bytes = pattern(area_part, 0xA0);
    if (conf_part != 0) memcpy(board.conference_table, conf_bytes.data(), conf_part);
    if (area_part != 0) memcpy(board.file_area_table, area_bytes.data(), area_part);
    HostFaults::locks.clear();
    write_user_sup(4);
    EXPECT_EQ(read_file(path("USERS.SUP")), joined({before, conf_bytes, area_bytes}));
    expected.clear();
    if (conf_part != 0) expected = locked_once(F_WRLCK, static_cast<off_t>(3 * size), static_cast<off_t>(conf_part));
    if (area_part != 0)
      for (const RecordedLock& l : locked_once(F_WRLCK, static_cast<off_t>(3 * size + conf_part), static_cast<off_t>(area_part)))
        expected.push_back(l);
    EXPECT_EQ(HostFaults::locks, expected);
    EXPECT_EQ(HostFaults::count(HostCall::OPEN), 0);
    if (size == 0) {
      EXPECT_EQ(HostFaults::calls(), 0) << "a record of no bytes touches nothing";
    }
  }
  // The example of the layout itself, in literal numbers.
  open_board(2, 3);
  memset(board.conference_table, 0xEE, 20);
  memset(board.file_area_table, 0xDD, 6);
  write_user_sup(4);
  Bytes after = read_file(path("USERS.SUP"));
  ASSERT_EQ(after.size(), 104u);
  EXPECT_EQ(slice(after, 78, 26), joined({Bytes(20, 0xEE), Bytes(6, 0xDD)}));
}

// A number below 1 is the caller's fault, and would make an offset before the
// file's start: the run ends at once, before any file is touched.
TEST_F(Records, RecordNumbersBelowOneEndTheRunAtOnce) {
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {[] { read_user(0); }, "Disk read error: USERS.DAT"},
      {[] { write_user(0); }, "Disk write error: USERS.DAT"},
      {[] { write_user(-5); }, "Disk write error: USERS.DAT"},
      {[] { read_user_sup(0); }, "Disk read error: USERS.SUP"},
      {[] { write_user_sup(-1); }, "Disk write error: USERS.SUP"},
      {[] { read_conference(0); }, "Disk read error: MCONF.DAT"},
      {[] { write_conference(-32767); }, "Disk write error: MCONF.DAT"},
      {[] { read_file_area(-1); }, "Disk read error: FAREA.DAT"},
      {[] { write_file_area(-32768); }, "Disk write error: FAREA.DAT"},
  };
  open_board(2, 3);
  age_files(dir->path);
  auto before = snapshot_files(dir->path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    CountedPauses pauses;
    HostFaults faults;
    try {
      c.call();
      ADD_FAILURE() << "returned";
    } catch (const FatalError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(HostFaults::calls(), 0);
    EXPECT_EQ(CountedPauses::count, 0);
  }
  EXPECT_EQ(snapshot_files(dir->path), before);
}

TEST_F(Records, AReadPastTheEndIsTriedTenTimesThenReported) {
  open_board(0, 0);
  memset(board.user_record, 0x5A, 256);
  CountedPauses pauses;
  HostFaults faults;
  try {
    read_user(5);
    ADD_FAILURE() << "returned";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "Disk read error: USERS.DAT");
  }
  EXPECT_EQ(HostFaults::count(HostCall::OPEN), RECORD_ATTEMPTS - 1) << "a reopen before every attempt but the first";
  EXPECT_EQ(CountedPauses::count, 0);
  EXPECT_EQ(Bytes(board.user_record, board.user_record + 256), Bytes(256, 0x5A));
}

// A write that keeps failing ends the run after ten attempts. An appended
// record that got only part way is cut off again, so the file holds whole
// records; a record inside the file keeps whatever reached it.
TEST_F(Records, AWriteThatKeepsFailingIsReportedAndLeavesWholeRecords) {
  struct Case {
    const char* name;
    int conferences, file_areas;
    std::function<void()> write;
    const char* file;
    size_t budget;
    const char* message;
    std::function<Bytes(const Bytes& before)> expected;
  };
  Bytes user = pattern(256, 0x77);
  const Case cases[] = {
      {"nothing reaches the disk", 0, 0, [] { write_user(4); }, "USERS.DAT", 0, "Disk write error: USERS.DAT",
       [](const Bytes& before) { return before; }},
      {"part of an appended record", 0, 0, [] { write_user(4); }, "USERS.DAT", 100, "Disk write error: USERS.DAT",
       [](const Bytes& before) { return before; }},
      {"the conference part of an appended supplement", 2, 3, [] { write_user_sup(4); }, "USERS.SUP", 20,
       "Disk write error: USERS.SUP", [](const Bytes& before) { return before; }},
      {"part of a record inside the file", 0, 0, [] { write_user(2); }, "USERS.DAT", 100,
       "Disk write error: USERS.DAT",
       [&](const Bytes& before) {
         Bytes b = before;
         std::copy(user.begin(), user.begin() + 100, b.begin() + 256);
         return b;
       }},
      // A counter update of the last user: its record ends where the file does.
      {"part of the file's last record", 0, 0, [] { write_user(3); }, "USERS.DAT", 100,
       "Disk write error: USERS.DAT",
       [&](const Bytes& before) {
         Bytes b = before;
         std::copy(user.begin(), user.begin() + 100, b.begin() + 512);
         return b;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_board(c.conferences, c.file_areas);
    memcpy(board.user_record, user.data(), 256);
    if (board.conference_table != nullptr) memset(board.conference_table, 0x66, 20);
    if (board.file_area_table != nullptr) memset(board.file_area_table, 0x67, 6);
    Bytes before = read_file(path(c.file));
    CountedPauses pauses;
    {
      HostFaults faults;
      HostFaults::disk_budget(c.budget);
      try {
        c.write();
        ADD_FAILURE() << "returned";
      } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), c.message);
      }
      EXPECT_EQ(HostFaults::count(HostCall::OPEN), RECORD_ATTEMPTS - 1);
    }
    EXPECT_EQ(read_file(path(c.file)), c.expected(before));
    EXPECT_EQ(CountedPauses::count, 0);
  }
}

TEST_F(Records, AWriteThatFailsOnceIsDoneAgainAfterAReopen) {
  open_board(2, 3);
  Bytes before = read_file(path("USERS.DAT"));
  Bytes record = pattern(256, 0x88);
  memcpy(board.user_record, record.data(), 256);
  HostFaults faults;
  HostFaults::fail(HostCall::PWRITE, 1, ENOSPC);
  write_user(4);
  EXPECT_EQ(read_file(path("USERS.DAT")), joined({before, record}));
  EXPECT_EQ(HostFaults::count(HostCall::OPEN), 1);
  EXPECT_EQ(HostFaults::count(HostCall::CLOSE), 1);
  EXPECT_EQ(HostFaults::count(HostCall::PWRITE), 2);
}

// Another program holds the record: the write waits out the lock's attempts,
// then reopens and tries again, and gets the record once the lock is gone.
TEST_F(Records, AWriteWaitsForARecordLockedByAnotherProgram) {
  open_board(2, 3);
  Bytes before = read_file(path("USERS.DAT"));
  Bytes record = pattern(256, 0x99);
  memcpy(board.user_record, record.data(), 256);
  LockHolder other(path("USERS.DAT"), 256, 256);  // record 2
  CountedPauses pauses;
  CountedPauses::on_pause = [&](int count) {
    if (count == 60) other.release();
  };
  HostFaults faults;
  write_user(2);
  EXPECT_EQ(CountedPauses::count, 60) << "one wait per refused lock of the first attempt";
  EXPECT_EQ(CountedPauses::total_ms, 60000u);
  EXPECT_EQ(HostFaults::count(HostCall::OPEN), 1) << "the second attempt reopens the file";
  Bytes expected = before;
  std::copy(record.begin(), record.end(), expected.begin() + 256);
  EXPECT_EQ(read_file(path("USERS.DAT")), expected);
}

// A block of users is read in one host read under one lock of exactly its
// records. Where that lock is refused, or the block is not all there, its
// records are read one by one, each waited for and given up as a read of it
// alone; board.user_record is left as it was.
TEST_F(Records, ABlockOfUsersIsReadUnderOneLockOrRecordByRecord) {
  open_board(0, 0);
  Bytes before = read_file(path("USERS.DAT"));
  memset(board.user_record, 0x5A, 256);
  const Bytes kept(256, 0x5A);

  {
    SCOPED_TRACE("nothing in the way");
    Bytes block(3 * 256, 0);
    set_fatal_detail("the reason of a failure handled quietly");
    HostFaults faults;
    read_user_block(1, 3, block.data());
    EXPECT_EQ(block, before);
    EXPECT_EQ(fatal_detail(), "") << "a transfer starts without a pending detail";
    EXPECT_EQ(HostFaults::locks, locked_once(F_WRLCK, 0, 3 * 256));
    EXPECT_EQ(HostFaults::count(HostCall::PREAD), 1);
  }
  {
    SCOPED_TRACE("record 2 held by another program for two pauses");
    Bytes block(2 * 256, 0);
    LockHolder other(path("USERS.DAT"), 256, 256);
    CountedPauses pauses;
    std::string waited_for;
    CountedPauses::on_pause = [&](int count) {
      if (current_record_wait() != nullptr) waited_for = current_record_wait()->subject;
      if (count == 2) other.release();
    };
    HostFaults faults;
    read_user_block(1, 2, block.data());
    EXPECT_EQ(block, slice(before, 0, 2 * 256));
    EXPECT_EQ(CountedPauses::count, 2);
    EXPECT_EQ(waited_for, "USERS.DAT record 2");
    ASSERT_GE(HostFaults::locks.size(), 3u);
    EXPECT_EQ(HostFaults::locks[0], (RecordedLock{F_WRLCK, 0, 2 * 256, 0})) << "the block's, refused";
    EXPECT_EQ(HostFaults::locks[1], (RecordedLock{F_WRLCK, 0, 256, 0})) << "then record 1's own";
  }
  // What a read of the first missing record alone says.
  std::string alone;
  std::string alone_detail;
  try {
    read_user(4);
  } catch (const FatalError& e) {
    alone = e.what();
    alone_detail = fatal_detail();
  }
  ASSERT_EQ(alone, "Disk read error: USERS.DAT");
  clear_fatal_detail();
  struct Ending {
    const char* what;
    int16_t first;
    uint16_t count;
    std::string detail;
    bool host_calls;
  };
  const Ending endings[] = {
      {"past the file's end", 2, 3, alone_detail, true},
      {"record 0", 0, 2, "", false},
      {"the highest record number, not there", 32767, 1,
       "USERS.DAT: 768 bytes long; the record at byte 8388096 takes 256", true},
      {"past the highest record number", 32767, 2, "", false},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.what);
    Bytes block(static_cast<size_t>(e.count) * 256, 0);
    HostFaults faults;
    std::string message;
    try {
      read_user_block(e.first, e.count, block.data());
    } catch (const FatalError& f) {
      message = f.what();
    }
    EXPECT_EQ(message, "Disk read error: USERS.DAT");
    EXPECT_EQ(fatal_detail(), e.detail);
    EXPECT_EQ(HostFaults::calls() > 0, e.host_calls);
    clear_fatal_detail();
  }
  EXPECT_EQ(Bytes(board.user_record, board.user_record + 256), kept);
}
