// The buffered text reader: what comes out of a file, compared with a plain
// statement of the fold, wherever the refills fall; its failures; its table of
// twenty entries.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "boardlib/share.h"
#include "boardlib/textio.h"
#include "tests/support/host_call_recorder.h"
#include "tests/support/lock_holder.h"
#include "tests/support/scratch.h"

namespace {

// What the reader must deliver for a file, straight from the rules: byte 26
// ends the text; a CR followed by zero or more CRs and then an LF comes out,
// with all of them, as one LF; any other CR comes out as itself alone.
std::vector<int> reference_fold(const Bytes& in) {
  size_t n = in.size();
  // first_non_cr[i]: the first position at or after i that holds no CR.
  std::vector<size_t> first_non_cr(n + 1, n);
  for (size_t i = n; i-- > 0;) first_non_cr[i] = in[i] == '\r' ? first_non_cr[i + 1] : i;
  std::vector<int> out;
  for (size_t i = 0; i < n && in[i] != 26;) {
    if (in[i] == '\r') {
      size_t after = first_non_cr[i + 1];
      if (after < n && in[after] == '\n') {
        out.push_back('\n');
        i = after + 1;
        continue;
      }
    }
    out.push_back(in[i]);
    ++i;
  }
  return out;
}

// Letters with a line end now and then, no byte the fold treats specially.
Bytes filler(size_t length) {
  Bytes b(length);
  for (size_t i = 0; i < length; ++i) b[i] = (i % 61 == 60) ? '\n' : static_cast<uint8_t>('a' + i % 26);
  return b;
}

// filler(length) with pattern laid over it from offset on, cut at the end.
Bytes with_pattern(size_t length, size_t offset, const std::string& pattern) {
  Bytes b = filler(length);
  for (size_t i = 0; i < pattern.size() && offset + i < length; ++i) b[offset + i] = static_cast<uint8_t>(pattern[i]);
  return b;
}

struct TextCase {
  std::string name;
  Bytes bytes;
};

std::vector<TextCase> small_cases() {
  auto b = [](const char* s, size_t n) { return Bytes(s, s + n); };
  return {
      {"empty", {}},
      {"CR LF line then LF line", b("a\r\nb\n", 5)},
      {"lone CR inside a line", b("a\rb\n", 4)},
      {"CR CR LF", b("\r\r\n", 3)},
      {"CR CR x", b("\r\rx", 3)},
      {"CR CR CR CR LF x", b("\r\r\r\r\nx", 6)},
      {"CR last byte", b("ab\r", 3)},
      {"CR LF CR LF", b("\r\n\r\n", 4)},
      {"LF CR", b("\n\r", 2)},
      {"Ctrl-Z ends the text", b("ab\x1axy", 5)},
      {"CR CR Ctrl-Z", b("\r\r\x1a\n", 4)},
      {"Ctrl-Z first", b("\x1a" "ab", 3)},
      {"NUL and 255", b("a\0b\xff\n", 5)},
      {"CR NUL", b("\r\0\n", 3)},
  };
}

// Runs of CR and line ends laid across the first refill's end, and long runs
// that span whole refills.
std::vector<TextCase> seam_cases() {
  std::vector<TextCase> cases;
  const size_t seam = static_cast<size_t>(TEXT_REFILL_MAX);
  const char* patterns[] = {"\r\n", "\r\r\n", "\r", "\r\r", "\rx", "\r\r\x1a", "\r\n\r\n", "\x1a"};
  for (size_t length : {seam - 1, seam, seam + 1}) {
    for (const char* pattern : patterns) {
      for (size_t back = 0; back <= 3; ++back) {
        std::string p = pattern;
        std::string name = std::to_string(length) + " bytes, pattern " + std::to_string(cases.size()) +
                           " at seam-" + std::to_string(back);
        cases.push_back({name, with_pattern(length, seam - back, p)});
      }
    }
  }
  cases.push_back({"40000 CRs then LF across the seam", with_pattern(61441, 10000, std::string(40000, '\r') + "\n")});
  cases.push_back({"70000 CRs then x over two seams", with_pattern(80000, 100, std::string(70000, '\r') + "x")});
  cases.push_back({"a whole block of CRs, LF first in the next", with_pattern(40000, 0, std::string(seam, '\r') + "\n")});
  cases.push_back({"nothing but CRs", Bytes(2 * seam + 1, '\r')});
  cases.push_back({"CRs to the end of the file", with_pattern(seam + 5, seam - 5, std::string(10, '\r'))});
  return cases;
}

std::vector<int> read_chars(TextReader* reader) {
  std::vector<int> out;
  for (int16_t ch; (ch = read_text_char(reader)) != -1;) out.push_back(ch);
  return out;
}

// Lines of at most size - 1 characters; the text must hold no NUL. A line
// ends at its LF, where the buffer is full, or where the text ends.
std::vector<int> read_lines(TextReader* reader, int16_t size) {
  std::vector<int> out;
  std::vector<char> buffer(static_cast<size_t>(size));
  size_t room = static_cast<size_t>(size - 1);
  int ill_formed = 0;
  bool cut_short = false;
  while (char* line = read_text_line(buffer.data(), size, reader)) {
    size_t length = strlen(line);
    if (line != buffer.data() || length == 0 || length > room || cut_short) ++ill_formed;
    cut_short = length > 0 && line[length - 1] != '\n' && length != room;
    out.insert(out.end(), line, line + length);
  }
  EXPECT_EQ(ill_formed, 0) << "lines of size " << size;
  return out;
}

// Characters and lines of 7 bytes taken in turn from one reader.
std::vector<int> read_mixed(TextReader* reader) {
  std::vector<int> out;
  char buffer[7];
  for (;;) {
    int16_t ch = read_text_char(reader);
    if (ch == -1) break;
    out.push_back(ch);
    char* line = read_text_line(buffer, sizeof buffer, reader);
    if (line == nullptr) break;
    out.insert(out.end(), line, line + strlen(line));
  }
  return out;
}

bool holds_nul(const Bytes& b) {
  for (uint8_t c : b) {
    if (c == 26) return false;  // nothing after it is read
    if (c == 0) return true;
  }
  return false;
}

class TextReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_board_for_test();
    board.share_installed = 1;
    path = dir / "BULLETIN.TXT";
  }
  void TearDown() override { close_all_text_readers(); }

  TextReader* open_on(const Bytes& bytes) {
    write_file(path, bytes);
    TextReader* reader = open_text_reader(path.c_str());
    EXPECT_NE(reader, nullptr);
    return reader;
  }

  ScratchDir dir;
  std::string path;
};

}  // namespace

// Every case read three ways: by characters, by lines of the given sizes, and
// by characters and lines in turn.
void expect_fold(const std::vector<TextCase>& cases, std::initializer_list<int16_t> line_sizes,
                 const std::string& path) {
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> expected = reference_fold(c.bytes);
    write_file(path, c.bytes);

    TextReader* reader = open_text_reader(path.c_str());
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(read_chars(reader), expected);
    EXPECT_EQ(read_text_char(reader), -1) << "an exhausted reader stays at its end";
    char buffer[4];
    EXPECT_EQ(read_text_line(buffer, sizeof buffer, reader), nullptr);
    close_text_reader(reader);

    if (holds_nul(c.bytes)) continue;
    for (int16_t size : line_sizes) {
      reader = open_text_reader(path.c_str());
      EXPECT_EQ(read_lines(reader, size), expected) << "lines of size " << size;
      close_text_reader(reader);
    }
    reader = open_text_reader(path.c_str());
    EXPECT_EQ(read_mixed(reader), expected);
    close_text_reader(reader);
  }
}

TEST_F(TextReaderTest, DeliversTheFoldOfShortTexts) {
  expect_fold(small_cases(), {2, 3, 80, 32767}, path);
}

TEST_F(TextReaderTest, DeliversTheFoldWhereverTheRefillsFall) {
  expect_fold(seam_cases(), {3, 32767}, path);
}

TEST_F(TextReaderTest, LinesComeBackWithTheirLineFeed) {
  struct Case {
    std::string bytes;
    int16_t size;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a\r\nb\n", 80, {"a\n", "b\n"}},
      {"a\rb\n", 80, {"a\rb\n"}},
      {"ab\x1axy", 80, {"ab"}},
      {"pqrs\n", 5, {"pqrs", "\n"}},
      {"one\ntwo", 80, {"one\n", "two"}},
      {"", 80, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    TextReader* reader = open_on(bytes_of(c.bytes));
    std::vector<std::string> lines;
    char buffer[80];
    while (char* line = read_text_line(buffer, c.size, reader)) lines.push_back(line);
    EXPECT_EQ(lines, c.lines);
    close_text_reader(reader);
  }
}

TEST_F(TextReaderTest, ALineKeepsANulOfTheFile) {
  TextReader* reader = open_on(Bytes{'a', 0, 'b', '\n', 'c'});
  char buffer[8];
  memset(buffer, 'Q', sizeof buffer);
  ASSERT_EQ(read_text_line(buffer, sizeof buffer, reader), buffer);
  EXPECT_EQ(Bytes(buffer, buffer + 6), (Bytes{'a', 0, 'b', '\n', 0, 'Q'}));
}

TEST_F(TextReaderTest, ALineOfSizeOneReadsNothing) {
  TextReader* reader = open_on(bytes_of("xy"));
  char buffer[2] = {'Q', 'Q'};
  EXPECT_EQ(read_text_line(buffer, 1, reader), buffer);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], 'Q');
  EXPECT_EQ(read_text_char(reader), 'x');
}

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
    HostCallRecorder recorder;
    // The calls made by each character read: only refills may reach the host.
    std::vector<size_t> reads_that_called;
    std::vector<int> out;
    for (size_t i = 0;; ++i) {
      int before = HostCallRecorder::calls;
      int16_t ch = read_text_char(reader);
      if (HostCallRecorder::calls != before) reads_that_called.push_back(i);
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
    EXPECT_EQ(HostCallRecorder::locks, expected_locks);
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
    HostCallRecorder recorder;
    std::vector<int> before;
    for (size_t i = 0; i < c.read_before; ++i) before.push_back(read_text_char(reader));
    std::vector<int> expected = reference_fold(c.bytes);
    expected.resize(c.read_before);
    EXPECT_EQ(before, expected);
    HostCallRecorder::fail_pread_number = HostCallRecorder::preads + 1;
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
    HostCallRecorder recorder;
    EXPECT_EQ(open_text_reader(path.c_str()), nullptr);
    EXPECT_EQ(HostCallRecorder::calls, 0) << "a full table opens nothing";
  }
  close_text_reader(readers[5]);
  EXPECT_EQ(board.reader_slots[5].in_use, 0);
  TextReader* again = open_text_reader(path.c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(board.reader_slots[5].reader, again);
  EXPECT_EQ(read_text_char(again), 'x');

  HostCallRecorder recorder;
  close_all_text_readers();
  EXPECT_EQ(HostCallRecorder::closes, READER_SLOT_COUNT);
  for (const ReaderSlot& slot : board.reader_slots) EXPECT_EQ(slot.in_use, 0);
  TextReader* fresh = open_text_reader(path.c_str());
  EXPECT_EQ(board.reader_slots[0].reader, fresh);
}

TEST_F(TextReaderTest, AMissingFileTakesNoEntryAndNoWait) {
  CountedPauses pauses;
  EXPECT_EQ(open_text_reader((dir / "NOSUCH.TXT").c_str()), nullptr);
  EXPECT_EQ(CountedPauses::count, 0);
  for (const ReaderSlot& slot : board.reader_slots) EXPECT_EQ(slot.in_use, 0);
}

TEST_F(TextReaderTest, FindsTheFileIgnoringCase) {
  write_file(path, bytes_of("hi"));
  TextReader* reader = open_text_reader((dir.path + "\\bulletin.txt").c_str());
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(read_text_char(reader), 'h');
}
