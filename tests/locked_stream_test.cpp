// Stream operations that stop where their terminator, their maximum or the
// file ends, and the small text helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "boardlib/share.h"
#include "boardlib/textio.h"
#include "tests/support/locked_stream_fixture.h"
#include "tests/support/scratch.h"

// What the read takes from the stream depends on how it ends. A zero byte is taken but not counted
// in the text, so "ab\0x" leaves 'x' for the next getc; reaching max takes nothing beyond it, so
// "abx\0" with max 2 leaves 'x' as well.
TEST_F(LockedStream, ReadStringStopsAtItsTerminatorAtMaxOrAtTheEnd) {
  struct Case {
    std::string bytes;
    uint16_t max;
    std::string text;
    int next;  // what the stream gives after the call
  };
  const Case cases[] = {
      {std::string("ab\0x", 4), 10, "ab", 'x'},
      {std::string("abx\0", 4), 2, "ab", 'x'},
      {"ab", 10, "ab", -1},  // the end of the stream ends the string
      {"", 10, "", -1},
      {std::string("ab\0", 3), 0, "", 'a'},
      {std::string("\0ab", 3), 5, "", 'a'},
      {std::string("a\xff" "b\0", 4), 10, "a\xff" "b", -1},  // byte 255 is a character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " max " + std::to_string(c.max));
    FILE* s = open_with(c.bytes, "rb");
    char buffer[16];
    memset(buffer, 'Q', sizeof buffer);
    char* end = locked_read_string(buffer, c.max, s);
    EXPECT_EQ(end - buffer, static_cast<long>(c.text.size()));
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(end - buffer)), c.text);
    EXPECT_EQ(*end, 0);
    // The byte after the terminator keeps its fill. With max 2 the text takes buffer[0] and
    // buffer[1] and the zero goes to buffer[2], so a caller must provide max + 1 bytes.
    EXPECT_EQ(buffer[c.text.size() + 1], 'Q');
    EXPECT_EQ(locked_getc(s), c.next);
    fclose(s);
  }
}

// At most one newline goes, and only from the very end; a carriage return before it stays.
TEST(TextHelpers, StripNewline) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\n\n", "a\n"}, {"a\r\n", "a\r"}, {"", ""}, {"\n", ""}, {"a", "a"}, {"a\r", "a\r"},
  };
  for (const auto& [text, expected] : cases) {
    char buffer[16];
    strcpy(buffer, text.c_str());
    strip_newline(buffer);
    EXPECT_EQ(buffer, expected) << text;
  }
}

// Only spaces are trimmed, at both ends: a tab stays, and so do the spaces on its inner side.
TEST(TextHelpers, TrimSpaces) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b ", "a b"}, {"   ", ""}, {"\ta ", "\ta"}, {"", ""}, {"a", "a"}, {" a  b\t ", "a  b\t"},
  };
  for (const auto& [text, expected] : cases) {
    char buffer[16];
    memset(buffer, 'Q', sizeof buffer);
    strcpy(buffer, text.c_str());
    trim_spaces(buffer);
    EXPECT_EQ(buffer, expected) << "[" << text << "]";
  }
}

// A backslash is put between the two unless dir already ends in one, so a bare drive or an empty
// dir gets one too.
TEST(TextHelpers, JoinPath) {
  struct Case {
    const char* dir;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"C:\\BOARD", "USERS.DAT", "C:\\BOARD\\USERS.DAT"},
      {"C:\\BOARD\\", "USERS.DAT", "C:\\BOARD\\USERS.DAT"},
      {"C:", "USERS.DAT", "C:\\USERS.DAT"},
      {"", "USERS.DAT", "\\USERS.DAT"},
      {"C:\\BOARD/", "USERS.DAT", "C:\\BOARD/\\USERS.DAT"},  // only a backslash counts
  };
  for (const Case& c : cases) {
    char dest[32];
    EXPECT_EQ(join_path(dest, c.dir, c.name), dest);
    EXPECT_STREQ(dest, c.expected);
  }
}
