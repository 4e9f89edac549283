// Building the name indexes: the entries added per converted user, the sort
// whose order of equal keys is part of the file format, and the save.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "boardlib/dataset.h"
#include "converter/index_build.h"
#include "converter/run_state.h"
#include "rules/plan.h"
#include "tests/support/board_builder.h"
#include "tests/support/index_build_fixture.h"

namespace {

// Packs the pairs into the 6-byte entries of an index file, sorts those bytes in place and unpacks
// them again. The caller's vector stays as it was, so it can still serve as the reference for the
// result.
std::vector<IndexPair> sorted_by_the_board(const std::vector<IndexPair>& entries) {
  Bytes table = index_bytes(entries);
  // The second argument counts entries, not bytes; the case "nothing" passes 0.
  sort_index(table.data(), entries.size());
  return read_index_pairs(table);
}

}  // namespace

// The expected orders of equal keys were worked out by hand from the sort's
// steps; a stable sort would give other ones.
TEST(SortIndex, OrdersByUnsignedKeyAndEqualKeysAsItsStepsLeaveThem) {
  struct Case {
    const char* name;
    std::vector<IndexPair> input;
    // Each pair is a key and its record number. Since equal keys differ only in the record number,
    // that number shows which of them ended up first.
    std::vector<IndexPair> expected;
  };
  // The case with 9, 5, 5, 1 shows how ties turn round. Gap 2 swaps 9 with the 5 of record 3, then
  // the 5 of record 2 with 1, which leaves records 3, 4, 1, 2. Gap 1 then moves only greater keys,
  // giving records 4, 3, 2, 1: the 5 of record 3 now precedes that of record 2.
  const Case cases[] = {
      {"nothing", {}, {}},
      {"one entry", {{0xDEADBEEF, 7}}, {{0xDEADBEEF, 7}}},
      {"already in order", {{1, 4}, {2, 1}, {0x7FFFFFFF, 3}, {0xFFFFFFFF, 2}}, {{1, 4}, {2, 1}, {0x7FFFFFFF, 3}, {0xFFFFFFFF, 2}}},
      {"reversed", {{4, 1}, {3, 2}, {2, 3}, {1, 4}}, {{1, 4}, {2, 3}, {3, 2}, {4, 1}}},
      {"keys with the top bit set sort last",
       {{0x80000000, 1}, {0x7FFFFFFF, 2}, {0xFFFFFFFF, 3}, {0, 4}},
       {{0, 4}, {0x7FFFFFFF, 2}, {0x80000000, 1}, {0xFFFFFFFF, 3}}},
      {"all keys equal", {{7, 1}, {7, 2}, {7, 3}}, {{7, 1}, {7, 2}, {7, 3}}},
      {"equal keys crossed by a gap of 2", {{9, 1}, {5, 2}, {5, 3}, {1, 4}}, {{1, 4}, {5, 3}, {5, 2}, {9, 1}}},
      {"equal keys crossed by gaps of 3 and 1",
       {{3, 1}, {3, 2}, {1, 3}, {3, 4}, {2, 5}, {1, 6}},
       {{1, 3}, {1, 6}, {2, 5}, {3, 1}, {3, 4}, {3, 2}}},
      {"the two smallest keys equal, swapped by a gap of 2",
       {{9, 1}, {1, 2}, {1, 3}, {5, 4}},
       {{1, 3}, {1, 2}, {5, 4}, {9, 1}}},
      {"equal keys in an odd count, first gap 2",
       {{5, 1}, {3, 2}, {3, 3}, {3, 4}, {1, 5}},
       {{1, 5}, {3, 2}, {3, 3}, {3, 4}, {5, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sorted_by_the_board(c.input), c.expected);
  }
}

// The keys come from a fixed seed, so each run sorts the same table. Every 97th record gets the
// same key, 123 of the 12000.
TEST(SortIndex, SortsALargeTableIntoAscendingOrderKeepingEveryEntry) {
  std::vector<IndexPair> entries;
  uint32_t x = 12345;
  for (uint16_t r = 1; r <= 12000; ++r) {
    x = x * 1103515245u + 12345u;
    entries.emplace_back(r % 97 == 0 ? 0x5555AAAA : x, r);  // a few equal keys among them
  }
  std::vector<IndexPair> sorted = sorted_by_the_board(entries);
  // Compares keys alone: the default order of pairs would also demand ascending record numbers
  // among equal keys, which this sort does not promise.
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(),
                             [](const IndexPair& a, const IndexPair& b) { return a.first < b.first; }));
  // Both sides are now put in full pair order, so that ties no longer matter and only a lost,
  // doubled or altered entry can differ. This must follow the check above, which would otherwise
  // test std::sort.
  std::sort(entries.begin(), entries.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, entries);
}

// New entries go behind those loaded from the board, still unsorted. With three users on the
// board, the two conversions get records 4 and 5.
TEST_F(IndexBuild, EachConversionAddsTheNameAndAliasKeysWithItsRecordNumber) {
  BoardSetup setup;
  setup.users = {{"Ann Archer", "Annie"}, {"Bob Baker", ""}, {"Cy Cole", "cyc"}};
  open_board(setup);
  std::vector<IndexPair> users = read_index_pairs(read_file(path("USERS.IDX")));
  std::vector<IndexPair> aliases = read_index_pairs(read_file(path("ALIAS.IDX")));
  for (const auto& [name, alias] : {std::pair<std::string, std::string>{"John Smith", "JOHN SMITH"},
                                    {"Mary  O'neil-jones", "mary  o'neil-jones"}}) {
    // Zeroes the whole record first, so that nothing of the previous user follows the shorter
    // texts copied in at offsets 0 and 200.
    memset(board.user_record, 0, 256);
    memcpy(board.user_record, name.c_str(), name.size());
    memcpy(board.user_record + 200, alias.c_str(), alias.size());
    // Counted before the call, because the record number includes the user being added: 3 + 1 = 4
    // for the first.
    ++conversion.converted;
    add_index_entries();
    uint16_t record = static_cast<uint16_t>(3 + conversion.converted);
    users.emplace_back(reference_crc(name), record);
    aliases.emplace_back(reference_crc(alias), record);
  }
  EXPECT_EQ(read_index_pairs(Bytes(board.user_index, board.user_index + 5 * 6)), users);
  EXPECT_EQ(read_index_pairs(Bytes(board.alias_index, board.alias_index + 5 * 6)), aliases);
}

// The tables grow by doubling, so a run of many users costs a handful of
// reallocations rather than one per user.
TEST_F(IndexBuild, TablesGrowInFewSteps) {
  open_board(BoardSetup{});
  int growths = 0;
  size_t capacity = board.user_index_capacity;
  for (int k = 0; k < 30000; ++k) {
    ++conversion.converted;
    add_index_entries();
    if (board.user_index_capacity != capacity) ++growths;
    capacity = board.user_index_capacity;
    // The capacity is counted in entries and must cover every user added so far.
    ASSERT_GE(capacity, conversion.converted);
    ASSERT_GE(board.alias_index_capacity, conversion.converted);
  }
  // Twelve doublings multiply the capacity by 4096, so even a start of 8 entries would reach
  // 32768, enough for the 30000 added here.
  EXPECT_LE(growths, 12);
}

TEST_F(IndexBuild, SaveWritesExactlyTheEntriesGiven) {
  open_board(BoardSetup{});
  write_file(path("USERS.IDX"), Bytes(600, 0x77));  // an older, longer file is replaced
  std::vector<IndexPair> entries = {{0x04030201, 0x0605}, {0xFFFFFFFF, 1}};
  Bytes table = index_bytes(entries);
  save_index_file(FILE_USERS_IDX, table.data(), 2);
  // Key and record number are both stored low byte first: 0x04030201 becomes 01 02 03 04, and
  // record 0x0605 becomes 05 06.
  const uint8_t literal[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00};
  EXPECT_EQ(read_file(path("USERS.IDX")), Bytes(literal, literal + sizeof literal));
  // With no entries a null table is allowed, and the old contents must still go, leaving an empty
  // file.
  save_index_file(FILE_USERS_IDX, nullptr, 0);
  EXPECT_EQ(read_file(path("USERS.IDX")).size(), 0u);
}

TEST_F(IndexBuild, SaveReportsAnIndexThatCannotBeOpened) {
  open_board(BoardSetup{});
  remove(path("ALIAS.IDX").c_str());
  // Put in place only after the board is open, so that it is the save that meets the folder.
  make_dir(path("ALIAS.IDX"));  // a folder where the file should be
  CountedPauses pauses;
  try {
    save_index_file(FILE_ALIAS_IDX, nullptr, 0);
    ADD_FAILURE() << "reported as saved";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "Unable to open: ALIAS.IDX");
  }
  EXPECT_EQ(CountedPauses::count, 0) << "a folder is no busy file: waiting cannot mend it";
}
