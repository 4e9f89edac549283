// Whole conversions by the program on built boards, each compared file by
// file with a board built independently to hold what the conversion should
// leave behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "tests/support/board_builder.h"
#include "tests/support/converter_runs.h"

namespace {

void expect_same_board(const std::string& got, const std::string& expected) {
  ASSERT_EQ(list_files(got), list_files(expected));
  for (const std::string& name : list_files(got)) {
    Bytes a = read_file(got + "/" + name);
    Bytes b = read_file(expected + "/" + name);
    if (name.size() > 4 && name.substr(name.size() - 4) == ".IDX") {
      EXPECT_EQ(a.size(), b.size()) << name;
      EXPECT_EQ(read_index_pairs(a), read_index_pairs(b)) << name;
    } else {
      EXPECT_TRUE(a == b) << name << " differs";
    }
  }
}

SpitfireUser skipped(const std::string& name, uint8_t skip = 1) {
  SpitfireUser u;
  u.name = name;
  u.skip = skip;
  return u;
}

}  // namespace

TEST(Conversion, EmptyBoardGetsEveryLiveRecord) {
  Boards run;
  build_board(run.board.path, BoardSetup{});
  write_spitfire_users(run.spitfire.path, {live_user("JOHN SMITH", 65535), skipped("NOT IN USE"),
                                           live_user("mary  o'neil-jones", 12), live_user("Peter van der BERG")});
  run.convert();
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.output,
            BANNER + converted_lines({"John Smith", "Mary  O'neil-jones", "Peter Van Der Berg"}) + INDEX_LINES);
  BoardSetup expected;
  expected.users = {{"John Smith", "JOHN SMITH", 65535},
                    {"Mary  O'neil-jones", "mary  o'neil-jones", 12},
                    {"Peter Van Der Berg", "Peter van der BERG", 0}};
  build_board(run.expected.path, expected);
  expect_same_board(run.board.path, run.expected.path);

  // Asked for in so many words, a second run appends every one of them again.
  ProgramResult again = run_program(BRELMOXA_BINARY, {"--again", run.spitfire.path, run.board.path});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.output,
            BANNER + converted_lines({"John Smith", "Mary  O'neil-jones", "Peter Van Der Berg"}) + INDEX_LINES);
  BoardSetup twice = expected;
  twice.users.insert(twice.users.end(), expected.users.begin(), expected.users.end());
  ScratchDir twice_dir;
  build_board(twice_dir.path, twice);
  EXPECT_TRUE(read_file(run.board / "MWORK/USERS.DAT") == read_file(twice_dir / "MWORK/USERS.DAT"));
  EXPECT_EQ(read_index_pairs(read_file(run.board / "MWORK/USERS.IDX")).size(), 6u);
}

TEST(Conversion, NewUsersFollowTheExistingOnesWithEmptySupplements) {
  Boards run;
  BoardSetup setup;
  setup.conferences = 2;
  setup.file_areas = 3;
  setup.users = {{"Grace Kelly", "Lady G", 17}, {"Brian Eno", "Ambient", 2}, {"Ada Lovelace", "Countess", 0},
                {"Linus Pauling", "Chemist", 9}, {"Nina Simone", "High Priestess", 40000}};
  for (size_t i = 0; i < setup.users.size(); ++i)
    setup.users[i].supplement = supplement_bytes(2, 3, {static_cast<int16_t>(i), 3}, static_cast<uint8_t>(0x10 * i));
  build_board(run.board.path, setup);
  write_spitfire_users(run.spitfire.path, {live_user("JOHN SMITH", 5), live_user("KATE O'BRIEN", 6)});
  run.convert();
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.output, BANNER + converted_lines({"John Smith", "Kate O'brien"}) + INDEX_LINES);

  BoardSetup expected = setup;
  expected.users.push_back({"John Smith", "JOHN SMITH", 5});
  expected.users.push_back({"Kate O'brien", "KATE O'BRIEN", 6});
  build_board(run.expected.path, expected);
  expect_same_board(run.board.path, run.expected.path);

  std::vector<IndexPair> users = read_index_pairs(read_file(run.board / "MWORK/USERS.IDX"));
  EXPECT_NE(std::find(users.begin(), users.end(), IndexPair(reference_crc("John Smith"), 6)), users.end());
  EXPECT_NE(std::find(users.begin(), users.end(), IndexPair(reference_crc("Kate O'brien"), 7)), users.end());
  EXPECT_EQ(read_file(run.board / "MWORK/USERS.SUP").size(), 7u * 26);
}

// With nothing converted the indexes are still written back: the loaded
// tables, sorted, or empty files on a board without users.
TEST(Conversion, NothingConvertedStillRewritesBothIndexes) {
  struct Case {
    const char* name;
    std::vector<BoardUser> users;
  };
  const Case cases[] = {
      {"three users, indexes out of order on disk", {{"Ann Archer", "Annie"}, {"Bob Baker", ""}, {"Cy Cole", "cyc"}}},
      {"no users, stale index files", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boards run;
    BoardSetup setup;
    setup.users = c.users;
    build_board(run.board.path, setup);
    for (const char* index : {"MWORK/USERS.IDX", "MWORK/ALIAS.IDX"}) {
      std::vector<IndexPair> pairs = read_index_pairs(read_file(run.board / index));
      std::reverse(pairs.begin(), pairs.end());
      if (pairs.empty()) pairs = {{1, 2}, {3, 4}};
      write_file(run.board / index, index_bytes(pairs));
    }
    write_spitfire_users(run.spitfire.path, {skipped("CHRIS EVANS"), skipped("LISA WONG", 0xFF), skipped("X", 0x80)});
    run.convert();
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.output, BANNER + INDEX_LINES);
    build_board(run.expected.path, setup);
    expect_same_board(run.board.path, run.expected.path);
  }
}

TEST(Conversion, EntriesPastTheUsersOfTheStartAreDropped) {
  Boards run;
  BoardSetup setup;
  setup.users = {{"Ann Archer", "Annie"}, {"Bob Baker", ""}, {"Cy Cole", "cyc"}};
  build_board(run.board.path, setup);
  for (bool on_alias : {false, true}) {
    std::vector<IndexPair> pairs = sorted_pairs(setup.users, on_alias);
    pairs.push_back({1, 9});  // stale entries of users no longer in USERS.DAT,
    pairs.push_back({2, 8});  // with keys that would sort first
    write_file(run.board / (on_alias ? "MWORK/ALIAS.IDX" : "MWORK/USERS.IDX"), index_bytes(pairs));
  }
  write_spitfire_users(run.spitfire.path, {live_user("JOHN SMITH")});
  run.convert();
  EXPECT_EQ(run.result.status, 0);
  BoardSetup expected = setup;
  expected.users.push_back({"John Smith", "JOHN SMITH"});
  build_board(run.expected.path, expected);
  expect_same_board(run.board.path, run.expected.path);
}

// Equal names give equal keys: both entries stay, in the order the board's
// sort leaves them (worked out by hand: Ida King, then the two Anna Bergs,
// the later one first, then Gus Ives).
TEST(Conversion, DuplicateNamesKeepBothEntriesInTheSortsOrder) {
  uint32_t gus = reference_crc("Gus Ives"), anna = reference_crc("Anna Berg"), ida = reference_crc("Ida King");
  ASSERT_GT(gus, anna);  // the premise of the hand-worked order
  ASSERT_GT(anna, ida);
  Boards run;
  build_board(run.board.path, BoardSetup{});
  write_spitfire_users(run.spitfire.path, {live_user("Gus Ives"), live_user("Anna Berg"), live_user("Anna Berg"), live_user("Ida King")});
  run.convert();
  EXPECT_EQ(run.result.status, 0);
  Bytes index = index_bytes({{ida, 4}, {anna, 3}, {anna, 2}, {gus, 1}});
  EXPECT_EQ(read_index_pairs(read_file(run.board / "MWORK/USERS.IDX")), read_index_pairs(index));
  EXPECT_TRUE(read_file(run.board / "MWORK/USERS.IDX") == index);
  EXPECT_TRUE(read_file(run.board / "MWORK/ALIAS.IDX") == index);
  EXPECT_EQ(read_file(run.board / "MWORK/USERS.DAT").size(), 4u * 256);
}

// A board that keeps aliases has its ALIAS.IDX loaded and carried over as it
// was; one that does not gets an ALIAS.IDX keyed on every user's alias field.
// The ALIAS.IDX on disk here is stale for Bob Baker, so the two tell apart.
TEST(Conversion, AliasIndexWithAliasesOnAndOff) {
  const std::string full_alias(56, 'Q');  // fills the record to its end, no NUL
  std::vector<BoardUser> existing = {
      {"Ann Archer", "Annie"}, {"Bob Baker", "Night Owl"}, {"Cy Cole", "cyc"}, {"Di Dunn", full_alias}};
  struct Case {
    const char* name;
    bool aliases_enabled;
    bool alias_file;
    std::vector<std::string> alias_keys;  // of records 1 to 5
  };
  const Case cases[] = {
      {"aliases on: the loaded entries", true, true, {"Annie", "Old Handle", "cyc", full_alias, "JOHN SMITH"}},
      {"aliases off: keyed on the alias fields", false, true, {"Annie", "Night Owl", "cyc", full_alias, "JOHN SMITH"}},
      {"aliases off, no ALIAS.IDX yet", false, false, {"Annie", "Night Owl", "cyc", full_alias, "JOHN SMITH"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boards run;
    BoardSetup setup;
    setup.aliases_enabled = c.aliases_enabled;
    setup.users = existing;
    build_board(run.board.path, setup);
    std::vector<BoardUser> stale = existing;
    stale[1].alias = "Old Handle";
    write_file(run.board / "MWORK/ALIAS.IDX", index_bytes(sorted_pairs(stale, true)));
    if (!c.alias_file) remove((run.board / "MWORK/ALIAS.IDX").c_str());
    write_spitfire_users(run.spitfire.path, {live_user("JOHN SMITH")});
    run.convert();
    EXPECT_EQ(run.result.status, 0) << run.result.output;

    std::vector<IndexPair> aliases;
    for (size_t i = 0; i < c.alias_keys.size(); ++i)
      aliases.emplace_back(reference_crc(c.alias_keys[i]), static_cast<uint16_t>(i + 1));
    std::sort(aliases.begin(), aliases.end());
    EXPECT_EQ(read_index_pairs(read_file(run.board / "MWORK/ALIAS.IDX")), aliases);

    // Everything else is as on any board.
    setup.users.push_back({"John Smith", "JOHN SMITH"});
    build_board(run.expected.path, setup);
    write_file(run.expected / "MWORK/ALIAS.IDX", index_bytes(aliases));
    expect_same_board(run.board.path, run.expected.path);
  }
}

// 11000 users make index tables of 66000 bytes, past what 16 bits can size.
TEST(Conversion, ElevenThousandExistingUsers) {
  Boards run;
  BoardSetup setup;
  setup.conferences = 1;
  setup.file_areas = 1;
  setup.users = numbered_users(11000);
  build_board(run.board.path, setup);
  write_spitfire_users(run.spitfire.path, {live_user("JOHN SMITH"), skipped("GONE"), live_user("ZED")});
  run.convert();
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.output, BANNER + converted_lines({"John Smith", "Zed"}) + INDEX_LINES);
  setup.users.push_back({"John Smith", "JOHN SMITH"});
  setup.users.push_back({"Zed", "ZED"});
  build_board(run.expected.path, setup);
  expect_same_board(run.board.path, run.expected.path);
  EXPECT_EQ(read_file(run.board / "MWORK/USERS.IDX").size(), 11002u * 6);
}

// Record numbers end at 32767. A conversion that would pass it is refused
// before anything is written; one that reaches it exactly is done.
TEST(Conversion, TheLastRecordNumberIs32767) {
  Boards refused;
  BoardSetup setup;
  setup.users = numbered_users(32765);
  build_board(refused.board.path, setup);
  write_spitfire_users(refused.spitfire.path, {live_user("ONE"), skipped("GONE"), live_user("TWO"), live_user("THREE")});
  age_files(refused.board.path);
  auto before = snapshot_files(refused.board.path);
  refused.convert();
  EXPECT_EQ(refused.result.status, 1);
  EXPECT_EQ(refused.result.output, BANNER + "Too many users: USERS.DAT");
  EXPECT_EQ(snapshot_files(refused.board.path), before) << "every board file as it was";

  Boards done;
  build_board(done.board.path, setup);
  write_spitfire_users(done.spitfire.path, {live_user("ONE"), skipped("GONE"), live_user("TWO"), skipped("GONE TOO")});
  done.convert();
  EXPECT_EQ(done.result.status, 0);
  EXPECT_EQ(done.result.output, BANNER + converted_lines({"One", "Two"}) + INDEX_LINES);
  setup.users.push_back({"One", "ONE"});
  setup.users.push_back({"Two", "TWO"});
  build_board(done.expected.path, setup);
  expect_same_board(done.board.path, done.expected.path);
}
