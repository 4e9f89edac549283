// Stream operations under a whole-file lock, against a second process that
// holds locks on the same file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <string>

#include "boardlib/share.h"
#include "boardlib/textio.h"
#include "tests/support/host_faults.h"
#include "tests/support/lock_holder.h"
#include "tests/support/locked_stream_fixture.h"
#include "tests/support/scratch.h"

namespace {

const std::string TEXT = "ab\n";  // the file every operation meets

// One locked operation, what it gives on TEXT, on an empty file and under a
// refused lock, and what it adds to the file.
struct LockedOp {
  const char* name;
  const char* mode;
  std::function<std::string(FILE*)> run;
  std::string on_text;
  std::string on_empty;
  std::string refused;
  std::string added;
};

std::string line_or_null(const char* result, const char* buffer) {
  if (result == nullptr) return "null";
  return result == buffer ? std::string(buffer) : "other address";
}

std::vector<LockedOp> locked_ops() {
  return {
      {"getc", "rb", [](FILE* s) { return std::to_string(locked_getc(s)); }, "97", "-1", "-1", ""},
      {"putc", "r+b",
       [](FILE* s) {
         fseek(s, 0, SEEK_END);
         return std::to_string(locked_putc(0x15A, s));  // the low byte, 'Z'
       },
       "90", "90", "-1", "Z"},
      {"gets", "rb",
       [](FILE* s) {
         char buffer[8] = "QQQQQQQ";
         std::string line = line_or_null(locked_gets(buffer, sizeof buffer, s), buffer);
         return line + "|" + buffer[0];
       },
       "ab\n|a", "null|Q", "null|Q", ""},
      {"puts", "r+b",
       [](FILE* s) {
         fseek(s, 0, SEEK_END);
         int r = locked_puts("xy", s);
         return r >= 0 ? std::string("ok") : std::to_string(r);
       },
       "ok", "ok", "-1", "xy"},
      {"printf", "r+b",
       [](FILE* s) {
         fseek(s, 0, SEEK_END);
         return std::to_string(locked_printf(s, "%c%d", 'q', 42));
       },
       "3", "3", "-1", "q42"},
      {"read_string", "rb",
       [](FILE* s) {
         char buffer[9] = "QQQQQQQQ";
         char* end = locked_read_string(buffer, 8, s);
         return std::to_string(end - buffer) + ":" + buffer + "|" + buffer[end - buffer + 1];
       },
       "3:ab\n|Q", "0:|Q", "0:|Q", ""},
  };
}

short lock_type(const LockedOp& op) { return std::string(op.mode) == "rb" ? F_RDLCK : F_WRLCK; }

}  // namespace

TEST_F(LockedStream, EachLocksTheWholeFileAndWritesInsideTheLock) {
  for (const LockedOp& op : locked_ops()) {
    SCOPED_TRACE(op.name);
    FILE* s = open_with(TEXT, op.mode);
    CountedPauses pauses;
    HostFaults faults;
    EXPECT_EQ(op.run(s), op.on_text);
    // Written bytes are on disk before the stream is closed.
    EXPECT_EQ(on_disk(), TEXT + op.added);
    std::vector<RecordedLock> expected = {{lock_type(op), 0, 3, 0}, {F_UNLCK, 0, 3, 0}};
    EXPECT_EQ(HostFaults::locks, expected);
    if (!op.added.empty() && HostFaults::locks.size() == 2) {
      EXPECT_GT(HostFaults::locks[1].pwrites_before, HostFaults::locks[0].pwrites_before)
          << "the write must reach the file before the unlock";
    }
    EXPECT_EQ(CountedPauses::count, 0);
    fclose(s);
  }
}

TEST_F(LockedStream, RefusedLockGivesUpAfterSixtyAttemptsWithoutTouchingTheFile) {
  for (const LockedOp& op : locked_ops()) {
    SCOPED_TRACE(op.name);
    FILE* s = open_with(TEXT, op.mode);
    LockHolder other(path, 1, 1);  // one byte inside the file
    CountedPauses pauses;
    HostFaults faults;
    EXPECT_EQ(op.run(s), op.refused);
    EXPECT_EQ(CountedPauses::count, 60);
    EXPECT_EQ(CountedPauses::total_ms, 60000u);
    EXPECT_EQ(HostFaults::locks.size(), 60u);  // no unlock of a lock never held
    EXPECT_EQ(ftell(s), op.added.empty() ? 0 : 3);   // nothing read
    other.release();
    EXPECT_TRUE(range_is_free(path, 0, 0)) << "no lock may stay behind";
    fclose(s);
    EXPECT_EQ(on_disk(), TEXT);  // nothing written, not even at the close
  }
}

TEST_F(LockedStream, WithoutTheSharingServiceNothingIsLocked) {
  board.share_installed = 0;
  for (const LockedOp& op : locked_ops()) {
    SCOPED_TRACE(op.name);
    FILE* s = open_with(TEXT, op.mode);
    LockHolder other(path, 0, 0);  // the whole file and beyond
    CountedPauses pauses;
    HostFaults faults;
    EXPECT_EQ(op.run(s), op.on_text);
    EXPECT_EQ(on_disk(), TEXT + op.added);
    EXPECT_TRUE(HostFaults::locks.empty());
    EXPECT_EQ(CountedPauses::count, 0);
    fclose(s);
  }
}

TEST_F(LockedStream, AnEmptyFileIsNeverLocked) {
  for (const LockedOp& op : locked_ops()) {
    SCOPED_TRACE(op.name);
    FILE* s = open_with("", op.mode);
    LockHolder other(path, 0, 0);
    CountedPauses pauses;
    HostFaults faults;
    EXPECT_EQ(op.run(s), op.on_empty);
    EXPECT_EQ(on_disk(), op.added);
    EXPECT_TRUE(HostFaults::locks.empty());
    EXPECT_EQ(CountedPauses::count, 0);
    fclose(s);
  }
}

TEST_F(LockedStream, AFailedFlushIsTheWritesFailure) {
  for (const LockedOp& op : locked_ops()) {
    if (op.added.empty()) continue;
    SCOPED_TRACE(op.name);
    FILE* s = open_with(TEXT, op.mode);
    HostFaults faults;
    HostFaults::fail(HostCall::PWRITE, 1, ENOSPC);
    EXPECT_EQ(op.run(s), op.refused);
    EXPECT_EQ(on_disk(), TEXT);
    EXPECT_EQ(HostFaults::locks.back(), (RecordedLock{F_UNLCK, 0, 3, 0}));
    fclose(s);
  }
}

// The sixtieth attempt is the last one, and its refusal is also paused after.
TEST_F(LockedStream, RetriesUntilTheOtherProgramLetsGo) {
  struct Case {
    int released_after_pause;
    int16_t result;
    int pauses;
  };
  for (const Case& c : {Case{3, 'a', 3}, Case{59, 'a', 59}, Case{60, -1, 60}}) {
    SCOPED_TRACE(c.released_after_pause);
    FILE* s = open_with(TEXT, "rb");
    LockHolder other(path, 2, 1);
    CountedPauses pauses;
    CountedPauses::on_pause = [&](int n) {
      if (n == c.released_after_pause) other.release();
    };
    EXPECT_EQ(locked_getc(s), c.result);
    EXPECT_EQ(CountedPauses::count, c.pauses);
    fclose(s);
  }
}

// The lock covers the file as it stood when the call began: the byte a write
// at the end adds lies outside it.
TEST_F(LockedStream, PutcAtTheEndLocksOnlyTheBytesAlreadyThere) {
  struct Case {
    off_t held_byte;
    int16_t result;
    int pauses;
  };
  for (const Case& c : {Case{0, -1, 60}, Case{2, -1, 60}, Case{3, 'Z', 0}}) {
    SCOPED_TRACE(c.held_byte);
    FILE* s = open_with(TEXT, "r+b");
    fseek(s, 0, SEEK_END);
    LockHolder other(path, c.held_byte, 1);
    CountedPauses pauses;
    EXPECT_EQ(locked_putc('Z', s), c.result);
    EXPECT_EQ(CountedPauses::count, c.pauses);
    fclose(s);
  }
}

TEST_F(LockedStream, AStreamOpenedElsewhereIsLockedTheSameWay) {
  write_file(path, bytes_of(TEXT));
  FILE* s = fopen(path.c_str(), "rb");
  ASSERT_NE(s, nullptr);
  LockHolder other(path, 0, 1);
  CountedPauses pauses;
  EXPECT_EQ(locked_getc(s), -1);
  EXPECT_EQ(CountedPauses::count, 60);
  other.release();
  EXPECT_EQ(locked_getc(s), 'a');
  fclose(s);
}
