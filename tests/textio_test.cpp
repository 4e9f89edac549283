// The buffered text reader: what comes out of a file, compared with a plain
// statement of the fold, wherever the refills fall; its failures; its table of
// twenty entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boardlib/dataset.h"
#include "boardlib/textio.h"
#include "tests/support/scratch.h"
#include "tests/support/text_reader_fixture.h"

namespace {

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
  // A last refill of 61 bytes ending in CR: the block's next byte is still
  // the first refill's byte 61, an LF that is no part of the text any more.
  Bytes stale_lf_behind = with_pattern(seam + 61, seam + 60, "\r");
  stale_lf_behind[61] = '\n';
  cases.push_back({"lone CR ends a short last refill, an old LF behind it", stale_lf_behind});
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

// The board files' close takes every stream of the program down, a reader's
// among them, and leaves the readers' table as it is.
TEST_F(TextReaderTest, AReaderOpenWhenTheBoardFilesCloseIsClosedOnce) {
  write_file(path, bytes_of("xyz"));
  ASSERT_NE(open_text_reader(path.c_str()), nullptr);
  close_board_files();
  EXPECT_EQ(board.reader_slots[0].in_use, 1);
  close_all_text_readers();
  EXPECT_EQ(board.reader_slots[0].in_use, 0);
  TextReader* fresh = open_text_reader(path.c_str());
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(board.reader_slots[0].reader, fresh);
  EXPECT_EQ(read_text_char(fresh), 'x');
}

// The runtime hands a closed stream's FILE to the next open: the reader whose
// stream went with the board files must not close a newer reader's.
TEST_F(TextReaderTest, AReaderWhoseStreamWentLeavesANewerReadersStreamAlone) {
  write_file(path, bytes_of("xyz"));
  TextReader* before = open_text_reader(path.c_str());
  ASSERT_NE(before, nullptr);
  close_board_files();
  TextReader* after = open_text_reader(path.c_str());
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(read_text_char(before), -1) << "its stream is gone";
  close_text_reader(before);
  EXPECT_EQ(read_text_char(after), 'x');
  EXPECT_EQ(read_text_line(nullptr, 0, after), nullptr);
  char line[8];
  EXPECT_STREQ(read_text_line(line, sizeof line, after), "yz");
}
