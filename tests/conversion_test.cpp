// Whole conversions by the program on built boards, each compared file by
// file with a board built independently to hold what the conversion should
// leave behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "boardlib/dataset.h"
#include "converter/run.h"
#include "tests/support/board_builder.h"
#include "tests/support/host_call_recorder.h"
#include "tests/support/lock_holder.h"

namespace {

const std::string BANNER =
    "BRELMOXA- Spitfire 3.x to Orvale 5.x Conversion Program\n"
    "Appends every Spitfire user to the Orvale user files and name indexes\n"
    "\n";

const std::string INDEX_LINES =
    "Sorting New User Index File\n"
    "Saving New User Index File\n"
    "Sorting New Alias Index Files\n"
    "Saving New Alias Index File\n";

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

SpitfireUser live(const std::string& name, uint16_t counter = 0) {
  SpitfireUser u;
  u.name = name;
  u.word310 = counter;
  return u;
}

SpitfireUser skipped(const std::string& name, uint8_t skip = 1) {
  SpitfireUser u;
  u.name = name;
  u.skip = skip;
  return u;
}

std::string converted_lines(const std::vector<std::string>& names) {
  std::string lines;
  for (const std::string& n : names) lines += "Converted: " + n + "\n";
  return lines;
}

// The existing users of the larger boards: names nobody shares.
std::vector<BoardUser> numbered_users(int count) {
  std::vector<BoardUser> users;
  char name[32];
  for (int i = 1; i <= count; ++i) {
    snprintf(name, sizeof name, "User %05d", i);
    users.push_back({name, "Handle " + std::to_string(i)});
  }
  return users;
}

struct Boards {
  ScratchDir spitfire, board, expected;
  ProgramResult result{};

  void convert() { result = run_program(BRELMOXA_BINARY, {spitfire.path, board.path}); }

  // The same run inside the test's process, where the host calls can be
  // watched; what it prints is dropped.
  int convert_here() {
    std::string program = "brelmoxa";
    std::vector<char*> argv = {program.data(), spitfire.path.data(), board.path.data(), nullptr};
    testing::internal::CaptureStdout();
    try {
      int status = run_converter(3, argv.data());
      testing::internal::GetCapturedStdout();
      return status;
    } catch (...) {
      testing::internal::GetCapturedStdout();
      throw;
    }
  }
};

}  // namespace

TEST(Conversion, EmptyBoardGetsEveryLiveRecord) {
  Boards run;
  build_board(run.board.path, BoardSpec{});
  write_spitfire_users(run.spitfire.path, {live("JOHN SMITH", 65535), skipped("NOT IN USE"),
                                           live("mary  o'neil-jones", 12), live("Peter van der BERG")});
  run.convert();
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.output,
            BANNER + converted_lines({"John Smith", "Mary  O'neil-jones", "Peter Van Der Berg"}) + INDEX_LINES);
  BoardSpec expected;
  expected.users = {{"John Smith", "JOHN SMITH", 65535},
                    {"Mary  O'neil-jones", "mary  o'neil-jones", 12},
                    {"Peter Van Der Berg", "Peter van der BERG", 0}};
  build_board(run.expected.path, expected);
  expect_same_board(run.board.path, run.expected.path);

  // Nothing tells a second run that these users came over already: it
  // appends every one of them again.
  run.convert();
  EXPECT_EQ(run.result.status, 0);
  BoardSpec twice = expected;
  twice.users.insert(twice.users.end(), expected.users.begin(), expected.users.end());
  ScratchDir twice_dir;
  build_board(twice_dir.path, twice);
  EXPECT_TRUE(read_file(run.board / "MWORK/USERS.DAT") == read_file(twice_dir / "MWORK/USERS.DAT"));
  EXPECT_EQ(read_index_pairs(read_file(run.board / "MWORK/USERS.IDX")).size(), 6u);
}

TEST(Conversion, NewUsersFollowTheExistingOnesWithEmptySupplements) {
  Boards run;
  BoardSpec spec;
  spec.conferences = 2;
  spec.file_areas = 3;
  spec.users = {{"Grace Kelly", "Lady G", 17}, {"Brian Eno", "Ambient", 2}, {"Ada Lovelace", "Countess", 0},
                {"Linus Pauling", "Chemist", 9}, {"Nina Simone", "High Priestess", 40000}};
  for (size_t i = 0; i < spec.users.size(); ++i)
    spec.users[i].supplement = supplement_bytes(2, 3, {static_cast<int16_t>(i), 3}, static_cast<uint8_t>(0x10 * i));
  build_board(run.board.path, spec);
  write_spitfire_users(run.spitfire.path, {live("JOHN SMITH", 5), live("KATE O'BRIEN", 6)});
  run.convert();
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.output, BANNER + converted_lines({"John Smith", "Kate O'brien"}) + INDEX_LINES);

  BoardSpec expected = spec;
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
    BoardSpec spec;
    spec.users = c.users;
    build_board(run.board.path, spec);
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
    build_board(run.expected.path, spec);
    expect_same_board(run.board.path, run.expected.path);
  }
}

TEST(Conversion, EntriesPastTheUsersOfTheStartAreDropped) {
  Boards run;
  BoardSpec spec;
  spec.users = {{"Ann Archer", "Annie"}, {"Bob Baker", ""}, {"Cy Cole", "cyc"}};
  build_board(run.board.path, spec);
  for (bool on_alias : {false, true}) {
    std::vector<IndexPair> pairs = sorted_pairs(spec.users, on_alias);
    pairs.push_back({1, 9});  // stale entries of users no longer in USERS.DAT,
    pairs.push_back({2, 8});  // with keys that would sort first
    write_file(run.board / (on_alias ? "MWORK/ALIAS.IDX" : "MWORK/USERS.IDX"), index_bytes(pairs));
  }
  write_spitfire_users(run.spitfire.path, {live("JOHN SMITH")});
  run.convert();
  EXPECT_EQ(run.result.status, 0);
  BoardSpec expected = spec;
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
  build_board(run.board.path, BoardSpec{});
  write_spitfire_users(run.spitfire.path, {live("Gus Ives"), live("Anna Berg"), live("Anna Berg"), live("Ida King")});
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
    BoardSpec spec;
    spec.aliases_enabled = c.aliases_enabled;
    spec.users = existing;
    build_board(run.board.path, spec);
    std::vector<BoardUser> stale = existing;
    stale[1].alias = "Old Handle";
    write_file(run.board / "MWORK/ALIAS.IDX", index_bytes(sorted_pairs(stale, true)));
    if (!c.alias_file) remove((run.board / "MWORK/ALIAS.IDX").c_str());
    write_spitfire_users(run.spitfire.path, {live("JOHN SMITH")});
    run.convert();
    EXPECT_EQ(run.result.status, 0) << run.result.output;

    std::vector<IndexPair> aliases;
    for (size_t i = 0; i < c.alias_keys.size(); ++i)
      aliases.emplace_back(reference_crc(c.alias_keys[i]), static_cast<uint16_t>(i + 1));
    std::sort(aliases.begin(), aliases.end());
    EXPECT_EQ(read_index_pairs(read_file(run.board / "MWORK/ALIAS.IDX")), aliases);

    // Everything else is as on any board.
    spec.users.push_back({"John Smith", "JOHN SMITH"});
    build_board(run.expected.path, spec);
    write_file(run.expected / "MWORK/ALIAS.IDX", index_bytes(aliases));
    expect_same_board(run.board.path, run.expected.path);
  }
}

// 11000 users make index tables of 66000 bytes, past what 16 bits can size.
TEST(Conversion, ElevenThousandExistingUsers) {
  Boards run;
  BoardSpec spec;
  spec.conferences = 1;
  spec.file_areas = 1;
  spec.users = numbered_users(11000);
  build_board(run.board.path, spec);
  write_spitfire_users(run.spitfire.path, {live("JOHN SMITH"), skipped("GONE"), live("ZED")});
  run.convert();
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.output, BANNER + converted_lines({"John Smith", "Zed"}) + INDEX_LINES);
  spec.users.push_back({"John Smith", "JOHN SMITH"});
  spec.users.push_back({"Zed", "ZED"});
  build_board(run.expected.path, spec);
  expect_same_board(run.board.path, run.expected.path);
  EXPECT_EQ(read_file(run.board / "MWORK/USERS.IDX").size(), 11002u * 6);
}

// Record numbers end at 32767. A conversion that would pass it is refused
// before anything is written; one that reaches it exactly is done.
TEST(Conversion, TheLastRecordNumberIs32767) {
  Boards refused;
  BoardSpec spec;
  spec.users = numbered_users(32765);
  build_board(refused.board.path, spec);
  write_spitfire_users(refused.spitfire.path, {live("ONE"), skipped("GONE"), live("TWO"), live("THREE")});
  age_files(refused.board.path);
  auto before = snapshot_files(refused.board.path);
  refused.convert();
  EXPECT_EQ(refused.result.status, 1);
  EXPECT_EQ(refused.result.output, BANNER + "Too many users: USERS.DAT");
  EXPECT_EQ(snapshot_files(refused.board.path), before) << "every board file as it was";

  Boards done;
  build_board(done.board.path, spec);
  write_spitfire_users(done.spitfire.path, {live("ONE"), skipped("GONE"), live("TWO"), skipped("GONE TOO")});
  done.convert();
  EXPECT_EQ(done.result.status, 0);
  EXPECT_EQ(done.result.output, BANNER + converted_lines({"One", "Two"}) + INDEX_LINES);
  spec.users.push_back({"One", "ONE"});
  spec.users.push_back({"Two", "TWO"});
  build_board(done.expected.path, spec);
  expect_same_board(done.board.path, done.expected.path);
}

// An index that cannot be written whole ends the run with status 1 and its
// message, never with success; the alias index after it is not touched.
TEST(Conversion, AnIndexThatCannotBeSavedFailsTheRun) {
  Boards run;
  build_board(run.board.path, BoardSpec{});
  Bytes alias_before = read_file(run.board / "MWORK/ALIAS.IDX");
  remove((run.board / "MWORK/USERS.IDX").c_str());
  ASSERT_EQ(symlink("/dev/full", (run.board / "MWORK/USERS.IDX").c_str()), 0);
  write_spitfire_users(run.spitfire.path, {live("JOHN SMITH"), live("ZED")});
  run.convert();
  EXPECT_EQ(run.result.status, 1);
  EXPECT_EQ(run.result.output, BANNER + converted_lines({"John Smith", "Zed"}) +
                                   "Sorting New User Index File\nSaving New User Index File\n"
                                   "Disk write error: USERS.IDX");
  EXPECT_TRUE(read_file(run.board / "MWORK/ALIAS.IDX") == alias_before);
}

// The work per user is one positioned, locked write of the user record and of
// each supplement part: no opens, no closes, no other writes.
TEST(Conversion, EachUserCostsTheSameFewHostCalls) {
  struct Counts {
    int opens, closes, pwrites;
    size_t locks;
  };
  auto run_with = [](int records) {
    reset_board_for_test();
    Boards run;
    BoardSpec spec;
    spec.conferences = 2;
    spec.file_areas = 3;
    spec.users = numbered_users(5);
    build_board(run.board.path, spec);
    std::vector<SpitfireUser> users;
    for (int i = 0; i < records; ++i) users.push_back(live("USER NUMBER " + std::to_string(i)));
    write_spitfire_users(run.spitfire.path, users);
    HostCallRecorder recorder;
    EXPECT_EQ(run.convert_here(), 0);
    Counts counts{HostCallRecorder::opens, HostCallRecorder::closes, HostCallRecorder::pwrites,
                  HostCallRecorder::locks.size()};
    reset_board_for_test();
    return counts;
  };
  Counts few = run_with(5);
  Counts many = run_with(45);
  EXPECT_EQ(many.opens, few.opens);
  EXPECT_EQ(many.closes, few.closes);
  EXPECT_EQ(many.pwrites - few.pwrites, 40 * 3) << "the user record and the two supplement parts";
  EXPECT_EQ(many.locks - few.locks, 40u * 3 * 2) << "each locked and unlocked once";
}

// On a board without aliases the existing users' alias fields are read before
// the first record is written, so a user record that cannot be read ends the
// run with the board exactly as it was.
TEST(Conversion, AnUnreadableExistingUserStopsTheRunBeforeAnyWrite) {
  reset_board_for_test();
  Boards run;
  BoardSpec spec;
  spec.aliases_enabled = false;
  spec.users = numbered_users(3);
  build_board(run.board.path, spec);
  write_spitfire_users(run.spitfire.path, {live("JOHN SMITH")});
  age_files(run.board.path);
  auto before = snapshot_files(run.board.path);
  {
    LockHolder other(run.board / "MWORK/USERS.DAT", 256, 256);  // record 2, for good
    CountedPauses pauses;
    try {
      run.convert_here();
      ADD_FAILURE() << "the run went on";
    } catch (const FatalError& e) {
      EXPECT_STREQ(e.what(), "Disk read error: USERS.DAT");
    }
    EXPECT_EQ(CountedPauses::count, RECORD_ATTEMPTS * 60);
  }
  reset_board_for_test();
  EXPECT_EQ(snapshot_files(run.board.path), before);
}
