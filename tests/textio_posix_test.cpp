// The buffered text reader as the host calls and another process show it:
// the refills it makes, a refill that fails or waits for another program's
// lock, a file cut short under it, and its table of twenty entries.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "boardlib/dataset.h"
#include "boardlib/textio.h"
#include "tests/support/host_faults.h"
#include "tests/support/lock_holder.h"
#include "tests/support/scratch.h"
#include "tests/support/text_reader_fixture.h"

TEST_F(TextReaderTest, ReadsTheFileInRefillsOfAtMost30720Bytes) {
  struct Case {
    size_t length;
    std::vector<std::pair<off_t, off_t>> refills;
  };
  const Case cases[] = {
      {0, {}},
      {30720, {{0, 30720}}},
      {30721, {{0, 30720}, {30720, 1}}},
      {61441, {{0, 30720}, {30720, 30720}, {61440, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Bytes bytes = filler(c.length);
    TextReader* reader = open_on(bytes);
    HostFaults faults;
    // The calls made by each character read: only refills may reach the host.
    std::vector<size_t> reads_that_called;
    std::vector<int> out;
    for (size_t i = 0;; ++i) {
      int before = HostFaults::calls();
      int16_t ch = read_text_char(reader);
      if (HostFaults::calls() != before) reads_that_called.push_back(i);
      if (ch == -1) break;
      out.push_back(ch);
    }
    EXPECT_EQ(out, reference_fold(bytes));
    std::vector<size_t> expected_calls;
    std::vector<RecordedLock> expected_locks;
    for (const auto& [start, length] : c.refills) {
      expected_calls.push_back(static_cast<size_t>(start));
      expected_locks.push_back({F_RDLCK, start, length, 0});
      expected_locks.push_back({F_UNLCK, start, length, 0});
    }
    EXPECT_EQ(reads_that_called, expected_calls);
    EXPECT_EQ(HostFaults::locks, expected_locks);
    close_text_reader(reader);
  }
}

// A refill that fails gives -1 but leaves the reader where it was: the next
// call tries the same part again. A CR looked at past the failure stays a CR.
TEST_F(TextReaderTest, AFailedRefillIsTriedAgain) {
  struct Case {
    const char* name;
    Bytes bytes;
    size_t read_before;  // characters read before the second refill fails once
    std::vector<int> after;
  };
  const size_t seam = static_cast<size_t>(TEXT_REFILL_MAX);
  const Case cases[] = {
      {"plain byte", filler(seam + 1), seam, {-1, filler(seam + 1)[seam], -1}},
      {"CR before the seam, LF after", with_pattern(seam + 1, seam - 1, "\r\n"), seam - 1, {'\r', '\n', -1}},
      {"CR CR before the seam, LF after", with_pattern(seam + 1, seam - 2, "\r\r\n"), seam - 2,
       {'\r', '\n', -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextReader* reader = open_on(c.bytes);
    HostFaults faults;
    std::vector<int> before;
    for (size_t i = 0; i < c.read_before; ++i) before.push_back(read_text_char(reader));
    std::vector<int> expected = reference_fold(c.bytes);
    expected.resize(c.read_before);
    EXPECT_EQ(before, expected);
    HostFaults::fail(HostCall::PREAD, 1, EIO);
    std::vector<int> after;
    for (size_t i = 0; i < c.after.size(); ++i) after.push_back(read_text_char(reader));
    EXPECT_EQ(after, c.after);
    close_text_reader(reader);
  }
}

TEST_F(TextReaderTest, ARefillWaitsForAnotherProgramsLock) {
  Bytes bytes = filler(30721);
  TextReader* reader = open_on(bytes);
  for (int i = 0; i < 30720; ++i) read_text_char(reader);
  LockHolder other(path, 30720, 1);
  CountedPauses pauses;
  EXPECT_EQ(read_text_char(reader), -1);
  EXPECT_EQ(CountedPauses::count, 60);
  other.release();
  EXPECT_EQ(read_text_char(reader), bytes[30720]);
  EXPECT_EQ(read_text_char(reader), -1);
}

// Another program cuts the file after the open: the reader meets its end as
// failed refills, not as the end of the text, and goes on when it grows back.
TEST_F(TextReaderTest, AFileShortenedAfterTheOpenFailsEachRefill) {
  Bytes bytes = filler(30721);
  TextReader* reader = open_on(bytes);
  ASSERT_EQ(truncate(path.c_str(), 30720), 0);
  for (int i = 0; i < 30720; ++i) ASSERT_EQ(read_text_char(reader), bytes[static_cast<size_t>(i)]);
  EXPECT_EQ(read_text_char(reader), -1);
  EXPECT_EQ(read_text_char(reader), -1);
  write_file(path, bytes);
  EXPECT_EQ(read_text_char(reader), bytes[30720]);
  EXPECT_EQ(read_text_char(reader), -1);
}

TEST_F(TextReaderTest, TwentyReadersAtMostAndAFreedEntryIsTakenAgain) {
  write_file(path, bytes_of("x"));
  TextReader* readers[READER_SLOT_COUNT];
  for (int i = 0; i < READER_SLOT_COUNT; ++i) {
    readers[i] = open_text_reader(path.c_str());
    ASSERT_NE(readers[i], nullptr);
    EXPECT_EQ(board.reader_slots[i].in_use, 1);
    EXPECT_EQ(board.reader_slots[i].reader, readers[i]);
  }
  {
    HostFaults faults;
    EXPECT_EQ(open_text_reader(path.c_str()), nullptr);
    EXPECT_EQ(HostFaults::calls(), 0) << "a full table opens nothing";
  }
  close_text_reader(readers[5]);
  EXPECT_EQ(board.reader_slots[5].in_use, 0);
  TextReader* again = open_text_reader(path.c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(board.reader_slots[5].reader, again);
  EXPECT_EQ(read_text_char(again), 'x');

  HostFaults faults;
  close_all_text_readers();
  EXPECT_EQ(HostFaults::count(HostCall::CLOSE), READER_SLOT_COUNT);
  for (const ReaderSlot& slot : board.reader_slots) EXPECT_EQ(slot.in_use, 0);
  TextReader* fresh = open_text_reader(path.c_str());
  EXPECT_EQ(board.reader_slots[0].reader, fresh);
}

TEST_F(TextReaderTest, EachReadersFileIsClosedOnceWhenTheBoardFilesCloseFirst) {
  write_file(path, bytes_of("x"));
  ASSERT_NE(open_text_reader(path.c_str()), nullptr);
  ASSERT_NE(open_text_reader(path.c_str()), nullptr);
  HostFaults faults;
  close_board_files();
  EXPECT_EQ(HostFaults::count(HostCall::CLOSE), 2);
  close_all_text_readers();
  EXPECT_EQ(HostFaults::count(HostCall::CLOSE), 2) << "the readers close nothing a second time";
}
