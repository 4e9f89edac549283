// One Spitfire record onto one Orvale user record: every case is checked
// against the whole 256-byte record written out by hand, so a field in the
// wrong place, a byte left over or a text run past its room shows.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "boardlib/dataset.h"
#include "converter/append_user.h"
#include "converter/run_state.h"
#include "rules/user_mapping.h"
#include "tests/support/board_builder.h"

namespace {

struct Patch {
  size_t offset;
  std::string bytes;
};

// 256 zero bytes with the given bytes laid over them: every byte not named is
// expected to be 0.
Bytes record_of(size_t size, const std::vector<Patch>& patches) {
  Bytes b(size, 0);
  for (const Patch& p : patches) {
    EXPECT_LE(p.offset + p.bytes.size(), size);
    std::copy(p.bytes.begin(), p.bytes.end(), b.begin() + static_cast<long>(p.offset));
  }
  return b;
}

// Sixteen bytes a line with their offset, so that a mismatch names the place.
std::string hex_dump(const Bytes& b) {
  std::string out;
  char cell[32];
  for (size_t i = 0; i < b.size(); ++i) {
    if (i % 16 == 0) {
      snprintf(cell, sizeof cell, "%s%3zu:", i == 0 ? "" : "\n", i);
      out += cell;
    }
    snprintf(cell, sizeof cell, " %02x", b[i]);
    out += cell;
  }
  return out;
}

struct MappingCase {
  const char* name;
  Bytes source;  // 315 bytes
  std::vector<Patch> expected;
};

Bytes source_of(const SpitfireUser& user, const std::vector<Patch>& raw = {}) {
  Bytes b = spitfire_record(user);
  for (const Patch& p : raw) std::copy(p.bytes.begin(), p.bytes.end(), b.begin() + static_cast<long>(p.offset));
  return b;
}

SpitfireUser named(const std::string& name) {
  SpitfireUser u;
  u.name = name;
  return u;
}

SpitfireUser every_text_field() {
  SpitfireUser u;
  u.name = "JOHN SMITH";
  u.text31 = "123 ELM STREET";
  u.text62 = "NEW YORK";
  u.text77 = "555-1234";
  u.text92 = "PaSs-WoRd";
  u.text105 = "01-02-94";
  u.text143 = "12-31-93";
  u.text281 = "06-15-95";
  return u;
}

SpitfireUser every_integer_field() {
  SpitfireUser u;
  u.word114 = 0x1234;
  u.word132 = 0xBEEF;
  u.word134 = 0xFFFF;
  u.long116 = 0x89ABCDEF;
  u.long120 = 0x01020304;
  u.long124 = 0xFFFFFFFF;
  u.long128 = 0x80000000;
  u.word310 = 65535;
  return u;
}

// Empty texts, zero integers, and 0xEE in every byte the mapping does not
// read: the bytes past each text's length and the gaps between the fields.
Bytes noise_outside_the_fields() {
  Bytes b = spitfire_record(SpitfireUser{});
  for (size_t i = 0; i < b.size(); ++i) b[i] = 0xEE;
  for (size_t length_byte : {0, 31, 62, 77, 92, 105, 143, 281}) b[length_byte] = 0;
  for (size_t i = 114; i < 136; ++i) b[i] = 0;  // the integers
  b[268] = 0;
  b[310] = b[311] = 0;
  return b;
}

// Every length byte 0xFF, far past what any field can hold.
Bytes damaged_length_bytes() {
  return source_of(SpitfireUser{}, {
      {0, "\xff" "ABCDEFGHIJ KLMNOPQRST UVWXYZAB"},
      {31, "\xff" "main street main street main s"},
      {62, "\xff" "new york new y"},
      {77, "\xff" "555-123-4567-8"},
      {92, "\xff" "PaSs-WoRd-12"},
      {105, "\xff" "01-02-94"},
      {143, "\xff" "12-31-1993"},
      {281, "\xff" "06-15-1995"},
  });
}

std::vector<MappingCase> mapping_cases() {
  return {
      {"shouted name", source_of(named("JOHN SMITH")), {{0, "John Smith"}, {200, "JOHN SMITH"}}},
      {"two spaces, apostrophe and hyphen", source_of(named("mary  o'neil-jones")),
       {{0, "Mary  O'neil-jones"}, {200, "mary  o'neil-jones"}}},
      {"spaces at the ends; only a space starts a word", source_of(named(" leading  ANNE\tMARIE x ")),
       {{0, " Leading  Anne\tmarie X "}, {200, " leading  ANNE\tMARIE x "}}},
      {"bytes above 127 are left as they are", source_of(named("\x8fSA STRA\xe1" "E \x9a" "BER \xc0NDR\xc9")),
       {{0, "\x8fsa Stra\xe1" "e \x9a" "ber \xc0ndr\xc9"}, {200, "\x8fSA STRA\xe1" "E \x9a" "BER \xc0NDR\xc9"}}},
      {"every text field with its treatment", source_of(every_text_field()),
       {{0, "John Smith"},
        {31, "New York"},
        {47, "123 Elm Street"},
        {78, "PaSs-WoRd"},
        {91, "01/02/94"},
        {100, "12/31/93"},
        {109, "555/1234"},
        {124, "06/15/95"},
        {200, "JOHN SMITH"}}},
      {"every integer field, the counter widened", source_of(every_integer_field()),
       {{133, "\x34\x12"},
        {135, "\xef\xbe"},
        {137, "\xff\xff"},
        {165, "\xef\xcd\xab\x89"},
        {169, "\x04\x03\x02\x01"},
        {173, "\xff\xff\xff\xff"},
        {177, std::string("\0\0\0\x80", 4)},
        {181, std::string("\xff\xff\0\0", 4)}}},
      {"length 0 takes nothing of what follows it", source_of(SpitfireUser{}, {{1, "GHOST"}, {106, "01-02-94"}}), {}},
      {"bytes outside the fields are never read", noise_outside_the_fields(), {}},
      {"damaged length bytes stay inside each field's room", damaged_length_bytes(),
       {{0, "Abcdefghij Klmnopqrst Uvwxyzab"},
        {31, "New York New Y\xff"},  // room 16: 15 bytes, the last the next field's length byte
        {47, "Main Street Main Street Main S"},
        {78, "PaSs-WoRd-12"},
        {91, "01/02/94"},
        {100, "12/31/19"},
        {109, "555/123/4567/8"},
        {124, "06/15/19"},
        {200, "ABCDEFGHIJ KLMNOPQRST UVWXYZAB"}}},
  };
}

class Convert : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_board_for_test();
    conversion = ConversionRun{};
  }
  void TearDown() override { reset_board_for_test(); }
};

}  // namespace

TEST_F(Convert, MapsEachFieldOntoTheUserRecord) {
  for (const MappingCase& c : mapping_cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.source.size(), 315u);
    Bytes user(256, 0xA5);  // a previous record's leftovers
    map_user_record(c.source.data(), user.data());
    EXPECT_EQ(hex_dump(user), hex_dump(record_of(256, c.expected)));
  }
}

TEST_F(Convert, AppendsAfterTheUsersOfTheStartWithAnEmptySupplement) {
  ScratchDir dir;
  BoardSetup setup;
  setup.conferences = 2;
  setup.file_areas = 3;
  setup.users = {{"Ann Archer", "Annie"}, {"Bob Baker", ""}};
  for (size_t i = 0; i < setup.users.size(); ++i)
    setup.users[i].supplement = supplement_bytes(2, 3, {5, 6}, static_cast<uint8_t>(0x30 + i));
  build_board(dir.path, setup);
  Bytes users_before = read_file(dir / "MWORK/USERS.DAT");
  Bytes sup_before = read_file(dir / "MWORK/USERS.SUP");
  strcpy(board.directory, dir.path.c_str());
  open_board_files();
  // The run clears the supplement tables once before its first record.
  memset(board.conference_table, 0, 20);
  memset(board.file_area_table, 0, 6);

  testing::internal::CaptureStdout();
  for (const char* name : {"JOHN SMITH", "mary  o'neil-jones"}) {
    Bytes source = spitfire_record(named(name));
    memcpy(conversion.source_record, source.data(), 315);
    map_user_record(conversion.source_record, board.user_record);
    append_user_record();
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Converted: John Smith\nConverted: Mary  O'neil-jones\n");
  EXPECT_EQ(conversion.converted, 2u);

  Bytes users = users_before;
  for (const Bytes& r : {record_of(256, {{0, "John Smith"}, {200, "JOHN SMITH"}}),
                         record_of(256, {{0, "Mary  O'neil-jones"}, {200, "mary  o'neil-jones"}})})
    users.insert(users.end(), r.begin(), r.end());
  EXPECT_EQ(read_file(dir / "MWORK/USERS.DAT"), users);
  Bytes sup = sup_before;
  sup.insert(sup.end(), 2 * 26, 0);
  EXPECT_EQ(read_file(dir / "MWORK/USERS.SUP"), sup);
}

// Whether a record on the board is a converted person, perhaps used since:
// what a logon, a new password or the operator's mend of one field leave of
// him, against namesakes who registered on their own.
TEST(SamePerson, TheNameAndThreeOfTheFourFieldsGivenAtRegistration) {
  SpitfireUser kate = named("KATE O'BRIEN");
  kate.text31 = "12 Harbour Road";  // street address
  kate.text62 = "Cork";             // city
  kate.text77 = "021-555-0100";     // phone number
  kate.text92 = "SECRET";           // password
  kate.text105 = "01-02-94";
  kate.word114 = 7;
  kate.long116 = 40;
  kate.word310 = 3;
  uint8_t converted[USER_RECORD_SIZE];
  map_user_record(spitfire_record(kate).data(), converted);

  struct Change {
    const char* what;
    size_t offset;
    const char* text;  // written over the field, terminator included
    bool same;
  };
  const Change changes[] = {
      {"as converted", 0, nullptr, true},
      {"a logon: the counter", USER_COUNTER_OFFSET, "\x04\x00\x00\x00", true},
      {"a logon: a date", 91, "02/03/95", true},
      {"a new password", 78, "OTHER", true},
      {"the operator mends the street address", 47, "14 Harbour Road", true},
      {"the operator mends the phone number", 109, "021/555/0199", true},
      {"a new alias", USER_ALIAS_OFFSET, "KATIE", true},
      {"another name", 0, "Kate O'Brien", false},
      {"the name cut short", 0, "Kate O'brie", false},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    uint8_t on_board[USER_RECORD_SIZE];
    memcpy(on_board, converted, sizeof on_board);
    if (change.text != nullptr) memcpy(on_board + change.offset, change.text, strlen(change.text) + 1);
    EXPECT_EQ(same_person(converted, on_board), change.same);
  }

  // Two of the four changed: a namesake of the same city is not Kate.
  uint8_t namesake[USER_RECORD_SIZE];
  memcpy(namesake, converted, sizeof namesake);
  strcpy(reinterpret_cast<char*>(namesake + 47), "3 Main Street");
  strcpy(reinterpret_cast<char*>(namesake + 109), "021/555/0777");
  EXPECT_FALSE(same_person(converted, namesake));
  strcpy(reinterpret_cast<char*>(namesake + 47), "12 Harbour Road");
  EXPECT_TRUE(same_person(converted, namesake));
  // Bytes past a text's terminator are not the text.
  namesake[47 + strlen("12 Harbour Road") + 1] = 'x';
  EXPECT_TRUE(same_person(converted, namesake));
}
