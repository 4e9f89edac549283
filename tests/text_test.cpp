// Counted texts come from another program's files: a damaged length byte must
// never carry a copy past its field, on either side.
#include <gtest/gtest.h>

#include <cstring>

#include "common/text.h"

namespace {

// A counted text of capacity bytes after its length byte, the unused part
// filled with a marker so a copy that reads too far shows it.
std::vector<uint8_t> counted(uint8_t length_byte, const std::string& text, size_t capacity) {
  std::vector<uint8_t> field(1 + capacity, '#');
  field[0] = length_byte;
  std::memcpy(field.data() + 1, text.data(), std::min(text.size(), capacity));
  return field;
}

}  // namespace

TEST(CountedText, CopiesAtMostRoomLessOneCharacters) {
  struct Case {
    uint8_t length_byte;
    std::string text;  // the characters stored
    size_t room;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {10, "JOHN SMITH", 31, "JOHN SMITH"},
      {0, "", 31, ""},
      {30, std::string(30, 'A'), 31, std::string(30, 'A')},  // exactly fills its room
      {31, std::string(31, 'B'), 31, std::string(30, 'B')},  // one too many
      {255, std::string(40, 'C'), 31, std::string(30, 'C')}, // a damaged length byte
      {5, "ABCDE", 1, ""},                                    // room for the terminator only
      {3, "ABC", 3, "AB"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> source = counted(c.length_byte, c.text, 255);
    std::vector<char> dest(c.room + 1, '!');  // one guard byte past the room
    size_t copied = copy_counted_text(dest.data(), c.room, source.data());
    EXPECT_EQ(std::string(dest.data()), c.expected) << int(c.length_byte) << "/" << c.room;
    EXPECT_EQ(copied, c.expected.size());
    EXPECT_EQ(dest[c.room], '!') << "nothing written past the room";
    EXPECT_EQ(counted_text_cut(c.room, source.data()), c.length_byte > c.room - 1);
  }
}

TEST(CountedText, StopsAtTheLengthNotAtAnEmbeddedNul) {
  const uint8_t source[] = {4, 'A', 0, 'B', 'C', 'x'};
  char dest[8];
  EXPECT_EQ(copy_counted_text(dest, sizeof dest, source), 4u);
  EXPECT_EQ(std::memcmp(dest, "A\0BC\0", 5), 0);
}

TEST(UpperCase, ChangesAsciiLettersOnly) {
  char text[] = "c:\\spitfire\\work-\x82t\xe9 z{";
  upper_case(text);
  EXPECT_STREQ(text, "C:\\SPITFIRE\\WORK-\x82T\xe9 Z{");
}
