// The journal's bytes as its parser reads them: what a run writes is read
// back whole, and every way a journal can differ from that (a stop while it
// was written, a power cut, a damaged or crafted byte) gets its one answer.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "rules/journal_layout.h"
#include "tests/support/board_builder.h"

namespace {

// A conversion of 2 users onto a board of 3, with parts of records past the
// last user in both user files.
JournalImage sample_image() {
  JournalImage image{};
  image.kind = JOURNAL_CONVERSION;
  image.user_sup_size = 26;
  image.users = 3;
  image.run_users = 2;
  for (int i = 0; i < JOURNAL_FILE_COUNT; ++i) {
    JournalFileEntry& file = image.files[i];
    file.index = i;
    file.existed = true;
    file.time = HostFileTime{757382400 + i, 123456789};
  }
  image.files[JOURNAL_USERS_DAT].content = bytes_of("Part");
  image.files[JOURNAL_USERS_DAT].length = 3 * 256 + 4;
  image.files[JOURNAL_USERS_SUP].content = bytes_of("Sup");
  image.files[JOURNAL_USERS_SUP].length = 3 * 26 + 3;
  for (int index : {JOURNAL_USERS_IDX, JOURNAL_ALIAS_IDX}) {
    image.files[index].content = Bytes(3 * 6, static_cast<uint8_t>(index));
    image.files[index].length = 3 * 6;
  }
  image.source_path = "/boards/spitfire/WORK/SFUSERS.DAT";
  image.source_length = 2 * 315;
  image.source_time = HostFileTime{757382400, 5};
  return image;
}

Bytes run_users() {
  Bytes users(2 * 256);
  for (size_t i = 0; i < users.size(); ++i) users[i] = static_cast<uint8_t>(i % 251 + 1);
  return users;
}

Bytes sample_journal() { return journal_bytes(sample_image(), run_users()); }

// Offsets of the header's fields, as the layout lays them out.
constexpr size_t KIND_AT = 12;
constexpr size_t COMMITTED_AT = 204;
constexpr size_t EXISTED_AT = 36;

void put_at(Bytes* bytes, size_t at, uint32_t value) { put_u32(bytes->data() + at, value); }

}  // namespace

TEST(JournalBytes, WhatARunWritesIsReadBackWholeWithoutItsUsersHeld) {
  Bytes journal = sample_journal();
  ASSERT_EQ(journal.size(), 212 + (8 + 18) * 2 + (4 + 4) + (4 + 3) + 512 + 24 + 4 + sample_image().source_path.size() + 4);
  EXPECT_EQ(JOURNAL_HEADER_SIZE, 212u);
  JournalImage image;
  ASSERT_EQ(parse_journal(journal, &image), JOURNAL_BYTES_WHOLE);
  JournalImage expected = sample_image();
  EXPECT_EQ(image.users, 3u);
  EXPECT_EQ(image.run_users, 2u);
  EXPECT_EQ(image.files[JOURNAL_USERS_DAT].content, bytes_of("Part"));
  EXPECT_EQ(image.files[JOURNAL_USERS_SUP].content, bytes_of("Sup"));
  EXPECT_EQ(image.files[JOURNAL_FAREA_DAT].time.nanoseconds, 123456789);
  EXPECT_EQ(image.source_path, expected.source_path);
  EXPECT_FALSE(image.committed);
  JournalSource source = journal_source_of(journal);
  Bytes second(256), users = run_users();
  ASSERT_TRUE(read_run_user(source, image, 1, second.data()));
  EXPECT_EQ(second, Bytes(users.begin() + 256, users.end()));
  EXPECT_FALSE(read_run_user(source, image, 2, second.data()));
  EXPECT_EQ(journal_bytes(image, run_users()), journal);
}

TEST(JournalBytes, EachWayAJournalDiffersFromWhatARunWritesHasItsAnswer) {
  struct Case {
    const char* what;
    std::function<void(Bytes*)> change;
    bool seal;  // whole length and checksums made right afterwards
    JournalBytes answer;
  };
  const Case cases[] = {
      {"as written", nullptr, false, JOURNAL_BYTES_WHOLE},
      {"empty", [](Bytes* b) { b->clear(); }, false, JOURNAL_BYTES_NEVER_WHOLE},
      {"its first bytes only", [](Bytes* b) { b->resize(100); }, false, JOURNAL_BYTES_NEVER_WHOLE},
      {"its header, then zeros", [](Bytes* b) { std::fill(b->begin() + 150, b->end(), 0); }, false,
       JOURNAL_BYTES_NEVER_WHOLE},
      {"its first block lost, later ones on the disk", [](Bytes* b) { std::fill(b->begin(), b->begin() + 300, 0); },
       false, JOURNAL_BYTES_NEVER_WHOLE},
      {"its first bytes zeros, the rest of its header there", [](Bytes* b) { std::fill(b->begin(), b->begin() + 8, 0); },
       false, JOURNAL_BYTES_DAMAGED},
      {"cut short after its header", [](Bytes* b) { b->resize(b->size() - 10); }, false, JOURNAL_BYTES_CONTENT_FAILS},
      {"its whole length, its last bytes zeros", [](Bytes* b) { std::fill(b->end() - 40, b->end(), 0); }, false,
       JOURNAL_BYTES_CONTENT_FAILS},
      {"a byte of its body damaged", [](Bytes* b) { (*b)[400] ^= 0x40; }, false, JOURNAL_BYTES_CONTENT_FAILS},
      {"a byte of its header damaged", [](Bytes* b) { (*b)[30] ^= 0x01; }, false, JOURNAL_BYTES_DAMAGED},
      {"longer than its header says", [](Bytes* b) { b->push_back(0); }, false, JOURNAL_BYTES_DAMAGED},
      {"extra bytes before its checksum",
       [](Bytes* b) { b->insert(b->end() - 4, 3, 0x55); }, true, JOURNAL_BYTES_DAMAGED},
      {"extra bytes before its checksum, the checksum not made right",
       [](Bytes* b) { b->insert(b->end() - 4, 3, 0x55); }, false, JOURNAL_BYTES_DAMAGED},
      {"another layout version", [](Bytes* b) { put_at(b, 8, 2); }, false, JOURNAL_BYTES_FOREIGN},
      {"a kind this program does not know", [](Bytes* b) { put_at(b, KIND_AT, 3); }, true, JOURNAL_BYTES_FOREIGN},
      {"a mark of commit that is neither 0 nor 1", [](Bytes* b) { put_at(b, COMMITTED_AT, 2); }, true,
       JOURNAL_BYTES_DAMAGED},
      {"a file said to have existed by neither 0 nor 1", [](Bytes* b) { put_at(b, EXISTED_AT, 2); }, true,
       JOURNAL_BYTES_DAMAGED},
      {"a block's length past any run's", [](Bytes* b) { put_at(b, 212 + 4, 1); }, false, JOURNAL_BYTES_DAMAGED},
      // The checksum of an empty body is 0: zeros where it belongs are then
      // no sign of blocks that never reached the disk.
      {"its header and the checksum of nothing after it", [](Bytes* b) { b->resize(212 + 4); }, true,
       JOURNAL_BYTES_DAMAGED},
      {"a field no run writes in a header whose checksum holds, then the checksum of nothing",
       [](Bytes* b) {
         b->resize(212 + 4);
         put_at(b, COMMITTED_AT, 2);
       },
       true, JOURNAL_BYTES_DAMAGED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = sample_journal();
    if (c.change) c.change(&bytes);
    if (c.seal) seal_journal(&bytes);
    JournalImage image;
    EXPECT_EQ(parse_journal(bytes, &image), c.answer);
  }
}

// Parts of records that no run leaves: a run's first record goes over the
// part past the last user, so that part is shorter than a record.
TEST(JournalBytes, APartOfARecordAsLongAsARecordIsRefused) {
  struct Case {
    const char* what;
    int file;
    size_t length;
    JournalBytes answer;
  };
  const Case cases[] = {
      {"USERS.DAT, 255 bytes", JOURNAL_USERS_DAT, 255, JOURNAL_BYTES_WHOLE},
      {"USERS.DAT, 256 bytes", JOURNAL_USERS_DAT, 256, JOURNAL_BYTES_DAMAGED},
      {"USERS.SUP, 25 bytes of 26", JOURNAL_USERS_SUP, 25, JOURNAL_BYTES_WHOLE},
      {"USERS.SUP, 26 bytes of 26", JOURNAL_USERS_SUP, 26, JOURNAL_BYTES_DAMAGED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JournalImage image = sample_image();
    image.files[c.file].content = Bytes(c.length, 'x');
    Bytes bytes = journal_bytes(image, run_users());
    JournalImage read;
    EXPECT_EQ(parse_journal(bytes, &read), c.answer);
  }
}

// A journal cut short still names where its run's users begin, and how many
// of them it holds whole: the board is asked whether it holds them.
TEST(JournalBytes, AJournalCutShortSaysHowManyOfTheRunsUsersItHolds) {
  Bytes whole = sample_journal();
  JournalImage image;
  ASSERT_EQ(parse_journal(whole, &image), JOURNAL_BYTES_WHOLE);
  size_t first = static_cast<size_t>(image.run_users_at);
  struct Case {
    size_t length;
    uint32_t held;
  };
  const Case cases[] = {{first, 0}, {first + 255, 0}, {first + 256, 1}, {first + 512, 2}, {whole.size() - 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Bytes cut(whole.begin(), whole.begin() + static_cast<long>(c.length));
    JournalImage read;
    ASSERT_EQ(parse_journal(cut, &read), JOURNAL_BYTES_CONTENT_FAILS);
    EXPECT_EQ(read.run_users_at, image.run_users_at);
    EXPECT_EQ(run_users_held(journal_source_of(cut), read), c.held);
  }
}

// The documented table of the layout (docs/journal.md) is the one the list of
// fields makes, so that a field added to the journal cannot leave the table
// behind.
TEST(JournalBytes, TheDocumentedTableOfTheLayoutIsTheListOfFields) {
  std::ifstream page(std::string(SOURCE_TREE) + "/docs/journal.md");
  ASSERT_TRUE(page.good());
  std::string line, table;
  bool in_table = false;
  while (std::getline(page, line)) {
    if (line == "| offset | size | field |") in_table = true;
    if (!in_table) continue;
    if (line.empty()) break;
    table += line + "\n";
  }
  EXPECT_EQ(table, journal_layout_table());
}
