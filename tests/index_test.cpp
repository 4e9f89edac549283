// Finding users through the loaded name indexes, and the counter updates built
// on it, checked in the board's files afterwards.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "boardlib/dataset.h"
#include "boardlib/index.h"
#include "common/bytes.h"
#include "tests/support/board_builder.h"

namespace {

// A table as the data set holds it: a heap block that close_board_files frees.
uint8_t* heap_table(const std::vector<IndexPair>& entries) {
  Bytes bytes = index_bytes(entries);
  // Taken with malloc because the board's tables are released as C heap blocks. The extra byte
  // keeps the request above zero for an empty list, where malloc may return null.
  uint8_t* table = static_cast<uint8_t*>(malloc(bytes.size() + 1));
  memcpy(table, bytes.data(), bytes.size());
  return table;
}

// Changes the flag only in the loaded record, not in a file. The lookup reads it afresh at each
// call, so a test can switch aliases on and off between two searches.
void set_aliases_flag(uint16_t value) { put_u16(board.sysdat1_record + 157, value); }

// These tests open no files: they put tables and a user count straight into the global board.
// Resetting it before and after each test keeps one test's tables and count from reaching the
// next.
class IndexLookup : public ::testing::Test {
 protected:
  void SetUp() override { reset_board_for_test(); }
  void TearDown() override { reset_board_for_test(); }
};

}  // namespace

TEST_F(IndexLookup, SearchAnswersTheStoredRecordNumber) {
  Bytes table = index_bytes({{7, 4}, {9, 1}, {12, 2}});
  // search_index is given no length; it takes the number of entries from board.users, which has to
  // be set before any search.
  board.users = 3;
  struct Case {
    // The answer is the stored record number, not the position: key 7 is first in the table but
    // answers 4. The misses lie below, between and above the stored keys, and each answers -1.
    uint32_t key;
    int16_t record;
  } cases[] = {{9, 1}, {8, -1}, {7, 4}, {12, 2}, {6, -1}, {13, -1}, {0, -1}, {0xFFFFFFFF, -1}};
  for (const Case& c : cases) EXPECT_EQ(search_index(table.data(), c.key), c.record) << "key " << c.key;
}

TEST_F(IndexLookup, SearchComparesKeysUnsigned) {
  // Read as signed numbers, the last two keys would be negative and the table out of order, so a
  // signed bisection would turn the wrong way around 0x80000000.
  Bytes table = index_bytes({{1, 11}, {0x7FFFFFFF, 12}, {0x80000000, 13}, {0xFFFFFFFF, 14}});
  board.users = 4;
  EXPECT_EQ(search_index(table.data(), 1), 11);
  EXPECT_EQ(search_index(table.data(), 0x7FFFFFFF), 12);
  EXPECT_EQ(search_index(table.data(), 0x80000000), 13);
  EXPECT_EQ(search_index(table.data(), 0xFFFFFFFF), 14);
  EXPECT_EQ(search_index(table.data(), 0xFFFFFFFE), -1);
}

TEST_F(IndexLookup, SearchMeetsEqualKeysWhereTheBisectionFallsFirst) {
  Bytes table = index_bytes({{3, 10}, {3, 20}, {3, 30}, {3, 40}});
  board.users = 4;
  // With positions 0 to 3, a first probe at (0 + 3) / 2 = 1 meets record 20. A search for the
  // first equal key would answer 10, and a probe at (0 + 4) / 2 = 2 would answer 30, so a
  // rewritten bisection can change which user is found.
  EXPECT_EQ(search_index(table.data(), 3), 20);
}

TEST_F(IndexLookup, SearchLooksOnlyAtTheFirstUsersEntries) {
  Bytes table = index_bytes({{1, 1}, {2, 2}, {3, 3}, {50, 4}});
  board.users = 3;
  EXPECT_EQ(search_index(table.data(), 3), 3);
  // Key 50 is in the table, but as the fourth entry, beyond the three that board.users admits.
  EXPECT_EQ(search_index(table.data(), 50), -1);
}

TEST_F(IndexLookup, FindUserTriesTheAliasIndexOnlyWhileAliasesAreKept) {
  board.users = 2;
  board.user_index = heap_table({{100, 1}, {200, 2}});
  board.alias_index = heap_table({{150, 2}, {200, 1}});
  struct Case {
    uint16_t flag;
    int16_t alias_only;
  } cases[] = {{0, -1}, {1, 2}, {0x0100, 2}, {0xFFFF, 2}};
  // Any nonzero flag counts as on. 0x0100 has a zero low byte, so it shows that both bytes are
  // tested. Key 150 is only in the alias table and follows the flag, while key 100 is only in the
  // user table and is found whatever the flag says.
  for (const Case& c : cases) {
    set_aliases_flag(c.flag);
    EXPECT_EQ(find_user(150), c.alias_only) << "flag " << c.flag;
    EXPECT_EQ(find_user(100), 1) << "flag " << c.flag;
    // Held by both tables: the user index answers.
    EXPECT_EQ(find_user(200), 2) << "flag " << c.flag;
    EXPECT_EQ(find_user(999), -1) << "flag " << c.flag;
  }
}

// Tables handed to the lookup are the ones searched, over their own entry
// count and alias flag; the board's tables, count and flag are neither read
// nor changed.
TEST_F(IndexLookup, ALookupInTablesOfItsOwnLeavesTheBoardAlone) {
  board.users = 1;
  board.user_index = heap_table({{100, 1}});
  board.alias_index = heap_table({{150, 1}});
  set_aliases_flag(1);
  // Key 100 leads to record 7 here but to record 1 in the board's table, and 150 to 9 instead of
  // 1, so a lookup that strayed to the board would give itself away.
  Bytes users = index_bytes({{100, 7}, {300, 8}, {400, 9}});
  Bytes aliases = index_bytes({{150, 9}, {350, 8}, {500, 7}});
  // The entry count limits both tables alike: with 2 entries, key 400 (third in the user table)
  // and key 500 (third in the alias table) are out of reach, while 350, second in the alias table,
  // still answers 8.
  struct Case {
    bool aliases;
    size_t entries;
    uint32_t key;
    int16_t found;
  } cases[] = {
      {true, 3, 400, 9},  {true, 3, 150, 9},  {false, 3, 150, -1}, {true, 2, 400, -1},
      {true, 2, 350, 8},  {true, 2, 500, -1}, {true, 3, 500, 7},   {true, 0, 100, -1},
      {false, 3, 100, 7}, {true, 3, 999, -1},
  };
  for (const Case& c : cases) {
    IndexTables tables{users.data(), aliases.data(), c.aliases, c.entries};
    EXPECT_EQ(find_user_in(tables, c.key), c.found) << "key " << c.key << " entries " << c.entries;
  }
  // Aliases are switched on but there is no alias table: the lookup has to test the pointer as
  // well as the flag and answer -1.
  IndexTables without_alias_table{users.data(), nullptr, true, 3};
  EXPECT_EQ(find_user_in(without_alias_table, 150), -1);
  EXPECT_EQ(board.users, 1);
  EXPECT_EQ(get_u16(board.sysdat1_record + 157), 1);
  EXPECT_EQ(find_user(100), 1);
  EXPECT_EQ(find_user(150), 1);
}

TEST_F(IndexLookup, FindUserWithoutALoadedAliasIndex) {
  board.users = 1;
  board.user_index = heap_table({{100, 1}});
  set_aliases_flag(1);
  // With the flag on and no alias table loaded, names are still found and an alias key is simply
  // unknown.
  EXPECT_EQ(find_user(100), 1);
  EXPECT_EQ(find_user(150), -1);
}

TEST_F(IndexLookup, NoUsersFindsNobodyWhateverTheTablesHold) {
  board.users = 0;
  board.user_index = heap_table({{100, 1}});
  board.alias_index = heap_table({{150, 1}});
  set_aliases_flag(1);
  // Each key sits at position 0 of its table, so a bisection that probed once before checking for
  // an empty range would find it.
  EXPECT_EQ(find_user(100), -1);
  EXPECT_EQ(find_user(150), -1);
  EXPECT_EQ(search_index(board.user_index, 100), -1);
}

// ---------------------------------------------------------------- counters

namespace {

constexpr int CONFERENCES = 3;
constexpr int FILE_AREAS = 2;
// Must match no name or alias on the test board; the test that relies on it most asserts this
// before it starts.
constexpr uint32_t UNKNOWN_KEY = 0x12345678;

// Three users with supplement records full of distinct bytes, so that a write
// at a wrong offset or of a stale buffer shows in the file.
BoardSetup counter_board() {
  BoardSetup setup;
  setup.conferences = CONFERENCES;
  setup.file_areas = FILE_AREAS;
  setup.users = {{"Ann Archer", "", 0},
                {"Bob Baker", "bobby", 41},
                {"Cy Cole", "", 7}};
  // The three users get the seeds 0x20, 0x60 and 0xA0, so their supplements differ from one
  // another. The conference counters all start at 0, and the sizes must agree with the counts set
  // above.
  for (size_t i = 0; i < setup.users.size(); ++i)
    setup.users[i].supplement =
        supplement_bytes(CONFERENCES, FILE_AREAS, {0, 0, 0}, static_cast<uint8_t>(0x20 + 0x40 * i));
  return setup;
}

// Conferences count from 1, and each has 10 bytes with its counter in the last two, so conference
// 2's counter is at (2 - 1) * 10 + 8 = 18. This edits only the setup: before open_board it sets
// the starting value, afterwards the expected one. conf is not checked and must be from 1 to
// CONFERENCES.
void set_counter(BoardUser& user, int conf, int16_t value) {
  put_u16(user.supplement.data() + (conf - 1) * 10 + 8, static_cast<uint16_t>(value));
}

// Builds the complete expected USERS.DAT, one record after another in user order, so a stray write
// to any other record fails the comparison too.
Bytes users_file(const BoardSetup& setup) {
  Bytes all;
  for (const BoardUser& u : setup.users) {
    Bytes r = user_record_bytes(u);
    all.insert(all.end(), r.begin(), r.end());
  }
  return all;
}

Bytes sup_file(const BoardSetup& setup) {
  Bytes all;
  for (const BoardUser& u : setup.users) all.insert(all.end(), u.supplement.begin(), u.supplement.end());
  return all;
}

// The tests share one pattern: shape a setup, open it as the board, call the update under test,
// make the same change to the setup by hand, and compare whole files with it. The setup is
// therefore both the input and the expected result, and must not be changed to the expected values
// before open_board has written it out.
class Counters : public ::testing::Test {
 protected:
  void SetUp() override { reset_board_for_test(); }
  void TearDown() override { reset_board_for_test(); }

  // Lays out setup in a fresh directory and opens it as the run's board.
  void open_board(const BoardSetup& setup) {
    // Tests with several cases call this again and again, so the previous board is reset before
    // its directory is replaced and removed.
    reset_board_for_test();
    dir = std::make_unique<ScratchDir>();
    build_board(dir->path, setup);
    age_files(dir->path);
    // open_board_files takes no path; it finds the board through this field, which must be filled
    // in first.
    strcpy(board.directory, dir->path.c_str());
    open_board_files();
  }

  // Reads the files while the board is still open, so an update must have reached them by the time
  // the call returns, not only when the board is closed.
  void expect_files(const BoardSetup& expected) {
    EXPECT_EQ(read_file(*dir / "MWORK/USERS.DAT"), users_file(expected));
    EXPECT_EQ(read_file(*dir / "MWORK/USERS.SUP"), sup_file(expected));
  }

  std::map<std::string, FileState> snapshot() { return snapshot_files(dir->path); }

  std::unique_ptr<ScratchDir> dir;
};

uint32_t key_of(const std::string& text) { return reference_crc(text); }

}  // namespace

TEST_F(Counters, IncrementWrapsEachCounterAtItsWidth) {
  struct Case {
    uint32_t user_before, user_after;
    int16_t conf_before, conf_after;
  } cases[] = {
      {41, 42, 5, 6},
      {0xFFFFFFFF, 0, 32767, -32768},
      {0x7FFFFFFF, 0x80000000, -1, 0},
      {0xFFFF, 0x10000, -32768, -32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user_before);
    BoardSetup setup = counter_board();
    setup.users[0].counter = c.user_before;
    set_counter(setup.users[2], 2, c.conf_before);
    open_board(setup);
    increment_counters(key_of("Ann Archer"), key_of("Cy Cole"), 2);
    setup.users[0].counter = c.user_after;
    set_counter(setup.users[2], 2, c.conf_after);
    expect_files(setup);
  }
}

TEST_F(Counters, IncrementUpdatesWhicheverUsersTheKeysFind) {
  struct Case {
    const char* what;
    uint32_t first, second;
    int counted_user;     // index into the users whose user_counter goes up, or -1
    int conference_user;  // index of the user whose conference counter goes up, or -1
  } cases[] = {
      {"both found", key_of("Ann Archer"), key_of("Cy Cole"), 0, 2},
      {"first unknown", UNKNOWN_KEY, key_of("Cy Cole"), -1, 2},
      {"second unknown", key_of("Ann Archer"), UNKNOWN_KEY, 0, -1},
      {"neither known", UNKNOWN_KEY, UNKNOWN_KEY, -1, -1},
      {"one user by name and by alias", key_of("Bob Baker"), key_of("bobby"), 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoardSetup setup = counter_board();
    open_board(setup);
    ASSERT_EQ(find_user(UNKNOWN_KEY), -1);
    std::map<std::string, FileState> before = snapshot();
    increment_counters(c.first, c.second, 3);
    if (c.counted_user >= 0) ++setup.users[c.counted_user].counter;
    // Conference counters start at 0 on this board, so one increment leaves 1.
    if (c.conference_user >= 0) set_counter(setup.users[c.conference_user], 3, 1);
    expect_files(setup);
    std::map<std::string, FileState> after = snapshot();
    // A file whose records were not updated is not written at all.
    if (c.counted_user < 0) {
      EXPECT_EQ(after["MWORK/USERS.DAT"], before["MWORK/USERS.DAT"]);
    }
    if (c.conference_user < 0) {
      EXPECT_EQ(after["MWORK/USERS.SUP"], before["MWORK/USERS.SUP"]);
    }
  }
}

TEST_F(Counters, AdjustAddsExactlyAndStopsAtZero) {
  struct Case {
    int16_t before, delta;
    uint16_t stored;
  } cases[] = {
      {5, -3, 2},           {2, -3, 0},          {0, -32768, 0},       {32767, 1, 0x8000},
      {-32768, 32767, 0},   {-32768, 1, 0},      {100, 32767, 0x8063}, {32767, 32767, 0xFFFE},
      {-5, 3, 0},           {0, 0, 0},           {-7, 0, 0},           {1000, -1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " + " << c.delta);
    BoardSetup setup = counter_board();
    set_counter(setup.users[1], 3, c.before);
    open_board(setup);
    adjust_conference_counter(key_of("Bob Baker"), 3, c.delta);
    set_counter(setup.users[1], 3, static_cast<int16_t>(c.stored));
    expect_files(setup);
  }
}

TEST_F(Counters, ACounterPastTheTopReadsNegativeAtTheNextAdjustment) {
  BoardSetup setup = counter_board();
  set_counter(setup.users[0], 1, 32767);
  open_board(setup);
  adjust_conference_counter(key_of("Ann Archer"), 1, 1);
  set_counter(setup.users[0], 1, static_cast<int16_t>(0x8000));
  expect_files(setup);
  // The stored 0x8000 is read back as -32768, and -32768 + 32767 = -1 is raised to 0. Read as
  // unsigned it would have given 65535.
  adjust_conference_counter(key_of("Ann Archer"), 1, 32767);
  set_counter(setup.users[0], 1, 0);
  expect_files(setup);
}

TEST_F(Counters, AConferenceOutsideTheTableIsIgnored) {
  // The values just outside 1 to 3, and the extremes of the type. Unchecked, conference 0 would
  // put the counter at offset -2, before the table, and conference 4 at 38, past its 30 bytes.
  for (int16_t conf : {int16_t{0}, int16_t{-1}, int16_t{CONFERENCES + 1}, int16_t{SHRT_MAX}, int16_t{SHRT_MIN}}) {
    SCOPED_TRACE(conf);
    BoardSetup setup = counter_board();
    open_board(setup);
    // Marks the loaded conference table, so that even a read of a supplement record that writes
    // nothing back would show.
    memset(board.conference_table, 0xEE, CONFERENCES * 10);
    std::map<std::string, FileState> before = snapshot();

    adjust_conference_counter(key_of("Bob Baker"), conf, 1);
    EXPECT_EQ(snapshot(), before);

    // The user counter is no part of the conference, and still goes up.
    increment_counters(key_of("Ann Archer"), key_of("Bob Baker"), conf);
    EXPECT_EQ(snapshot()["MWORK/USERS.SUP"], before["MWORK/USERS.SUP"]);
    ++setup.users[0].counter;
    expect_files(setup);
    // Nothing was read into the supplement buffers either.
    EXPECT_EQ(Bytes(board.conference_table, board.conference_table + CONFERENCES * 10),
              Bytes(CONFERENCES * 10, 0xEE));
  }
}

TEST_F(Counters, NoConferenceIsInsideABoardWithoutConferences) {
  BoardSetup setup = counter_board();
  setup.conferences = 0;
  // The supplements were built for three conferences and must be rebuilt without them to match the
  // new record size.
  for (BoardUser& u : setup.users) u.supplement = supplement_bytes(0, FILE_AREAS, {}, 0x30);
  open_board(setup);
  // Without conferences there is no table at all, so conference 1 must be turned away before the
  // pointer is used.
  ASSERT_EQ(board.conference_table, nullptr);
  std::map<std::string, FileState> before = snapshot();
  adjust_conference_counter(key_of("Bob Baker"), 1, 1);
  // The unknown first key keeps the user counter still, which lets the whole snapshot be compared.
  increment_counters(UNKNOWN_KEY, key_of("Bob Baker"), 1);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(Counters, ABoardWithoutUsersChangesNothing) {
  BoardSetup setup;
  setup.conferences = CONFERENCES;
  open_board(setup);
  ASSERT_EQ(board.users, 0);
  std::map<std::string, FileState> before = snapshot();
  // Conference 1 exists here, so the missing user is the only thing that stops both updates.
  increment_counters(key_of("Ann Archer"), key_of("Ann Archer"), 1);
  adjust_conference_counter(key_of("Ann Archer"), 1, 5);
  EXPECT_EQ(snapshot(), before);
}
