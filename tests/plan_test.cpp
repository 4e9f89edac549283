// The conversion plan against the programs that carry it out: the tables it
// works out are the bytes the run and the rebuild save, equal keys included,
// and its refusals are the run's.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "boardlib/boardfiles.h"
#include "boardlib/formats.h"
#include "boardlib/index.h"
#include "rules/plan.h"
#include "rules/source_record.h"
#include "rules/user_mapping.h"
#include "tests/support/board_builder.h"
#include "tests/support/converter_runs.h"

namespace {

std::vector<UserKeys> keys_of_records(const Bytes& users_dat) {
  std::vector<UserKeys> keys;
  for (size_t at = 0; at + USER_RECORD_SIZE <= users_dat.size(); at += USER_RECORD_SIZE)
    keys.push_back(keys_of_user(users_dat.data() + at));
  return keys;
}

// The plan of converting the Spitfire file in sf onto the board in orv,
// both as they are now.
IndexTablePair planned_tables(const std::string& sf, const std::string& orv, bool aliases) {
  Bytes users_dat = read_file(orv + "/MWORK/USERS.DAT");
  Bytes users_idx = read_file(orv + "/MWORK/USERS.IDX");
  Bytes alias_idx = read_file(orv + "/MWORK/ALIAS.IDX");
  PlanBoard board{users_dat.size() / USER_RECORD_SIZE, aliases, users_idx.data(), alias_idx.data(), {}};
  if (!aliases)
    for (const UserKeys& keys : keys_of_records(users_dat)) board.alias_keys.push_back(keys.alias);
  Bytes source = read_file(sf + "/WORK/SFUSERS.DAT");
  std::vector<UserKeys> appended;
  for (size_t at = 0; at + SOURCE_RECORD_SIZE <= source.size(); at += SOURCE_RECORD_SIZE) {
    if (!source_record_live(source.data() + at)) continue;
    uint8_t user[USER_RECORD_SIZE];
    map_user_record(source.data() + at, user);
    appended.push_back(keys_of_user(user));
  }
  return tables_after_conversion(board, appended);
}

// The same numbers for the same seed on every host.
struct Xorshift {
  uint64_t seed;
  explicit Xorshift(uint64_t start) : seed(start) {}
  uint64_t operator()() {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  }
};

}  // namespace

// Names that share a key (the same name twice, on the board and in the file,
// people who registered on their own) keep the order the run's sort leaves
// them in; a board without an alias
// index has its users keyed on their own alias fields.
TEST(ConversionPlan, TheTablesItWorksOutAreTheBytesTheRunSaves) {
  struct Case {
    const char* what;
    bool aliases;
    std::vector<BoardUser> board;
    std::vector<SpitfireUser> source;
  } cases[] = {
      {"an empty board", true, {}, {live_user("ANN ABLE"), skipped("BOB BAKER"), live_user("CY COLE")}},
      {"equal keys everywhere", true,
       {{"Same Name", "Same Name"}, {"Other One", "Same Name"}, {"Same Name", "Third"}},
       {newcomer("SAME NAME"), newcomer("Same Name"), newcomer("SAME NAME"), newcomer("ZED")}},
      {"aliases off", false,
       {{"Ann Able", "Ann's Alias"}, {"Bob Baker", "Same Name"}},
       {newcomer("SAME NAME"), newcomer("ANN ABLE")}},
      {"nothing to convert", true, {{"Cy Cole", "Cy"}, {"Ann Able", "Ann"}}, {skipped("DEE DAY")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir sf, orv;
    BoardSetup setup;
    setup.aliases_enabled = c.aliases;
    setup.conferences = 2;
    setup.file_areas = 1;
    setup.users = c.board;
    build_board(orv.path, setup);
    write_spitfire_users(sf.path, c.source);
    IndexTablePair planned = planned_tables(sf.path, orv.path, c.aliases);
    ProgramResult r = run_program(BRELMOXA_BINARY, {sf.path, orv.path});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(read_file(orv / "MWORK/USERS.IDX"), planned.users);
    EXPECT_EQ(read_file(orv / "MWORK/ALIAS.IDX"), planned.aliases);
  }
}

// The rebuild keys every user from its own record, whatever the old files held.
TEST(ConversionPlan, TheRebuildSavesTheRebuiltTables) {
  ScratchDir orv;
  BoardSetup setup;
  setup.users = {{"Same Name", "Same Name"}, {"Bob Baker", "Bob"}, {"Same Name", "Other"}, {"Ann Able", "Bob"}};
  build_board(orv.path, setup);
  write_file(orv / "MWORK/USERS.IDX", index_bytes({{1, 1}, {2, 9}}));
  IndexTablePair rebuilt = rebuilt_tables(keys_of_records(read_file(orv / "MWORK/USERS.DAT")));
  ProgramResult r = run_program(BRELMOXA_BINARY, {"--reindex", orv.path});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(read_file(orv / "MWORK/USERS.IDX"), rebuilt.users);
  EXPECT_EQ(read_file(orv / "MWORK/ALIAS.IDX"), rebuilt.aliases);
}

// Each refusal at its edge: one record, one user, one entry either side.
TEST(ConversionPlan, RefusalsAtTheirEdges) {
  const int64_t full = MAX_RECORD_NUMBER;
  auto counts = [](int64_t users, int64_t live) {
    PlanCounts c{};
    c.users = users;
    c.users_to_add = live;
    c.aliases = true;
    c.sup_size = 12;
    c.sup_length = users * 12;
    c.users_idx_length = users * 6;
    c.alias_idx_length = users * 6;
    return c;
  };
  struct Case {
    const char* what;
    PlanCounts counts;
    std::vector<const Refusal*> refused;
  } cases[] = {
      {"a board that fills up exactly", counts(full - 2, 2), {}},
      {"one user too many", counts(full - 2, 3), {&REFUSAL_TOO_MANY_USERS}},
      {"a board full already", counts(full + 1, 0), {&REFUSAL_BOARD_FULL}},
      {"a board of 32767 users and nothing to add", counts(full, 0), {}},
  };
  std::vector<Case> table(std::begin(cases), std::end(cases));
  PlanCounts c = counts(3, 1);
  c.users_idx_length = 2 * 6 + 5;
  table.push_back({"USERS.IDX an entry short, a stray byte or not", c, {&REFUSAL_USERS_IDX_SHORT}});
  c = counts(3, 1);
  c.alias_idx_length = 0;
  table.push_back({"ALIAS.IDX empty", c, {&REFUSAL_ALIAS_IDX_SHORT}});
  c.aliases = false;
  table.push_back({"ALIAS.IDX empty where the board keeps none", c, {}});
  c = counts(0, 1);
  c.users_idx_length = 0;
  c.alias_idx_length = 0;
  table.push_back({"no users, no indexes", c, {}});
  c = counts(3, 1);
  c.sup_length = 4 * 12 - 1;
  table.push_back({"USERS.SUP a byte short of a record past the users", c, {}});
  c.sup_length = 4 * 12;
  table.push_back({"USERS.SUP a record past the users", c, {&REFUSAL_SUPPLEMENT_PAST_USERS}});
  c.sup_size = 0;
  table.push_back({"no supplement records at all", c, {}});
  c = counts(3, 1);
  c.sup_size = 65536;
  c.sup_length = 70000;
  table.push_back({"supplement records past 65535 bytes", c, {&REFUSAL_TOO_MANY_AREAS}});
  c.sup_size = 65535;
  c.sup_length = 3 * 65535;
  table.push_back({"supplement records of 65535 bytes", c, {}});
  for (const Case& t : table) EXPECT_EQ(conversion_refusals(t.counts), t.refused) << t.what;
}

// The sort leaves every table exactly as the Shell sort does: tables whose
// keys are all distinct (any correct sort agrees there), and tables with equal
// keys, whose order only the Shell sort's steps decide. Record numbers tell
// entries of equal keys apart.
TEST(ConversionPlan, TheSortLeavesTheShellSortsOrder) {
  struct Shape {
    const char* what;
    size_t entries;
    uint32_t key_range;  // keys drawn from 0 to key_range - 1; 0 for the whole 32 bits
    int order;           // 0 random, 1 ascending, -1 descending
  } shapes[] = {
      {"empty", 0, 0, 0},
      {"one entry", 1, 0, 0},
      {"two equal keys", 2, 1, 0},
      {"distinct keys", 1000, 0, 0},
      {"distinct keys, a board's worth", 32767, 0, 0},
      {"distinct keys in order", 500, 0, 1},
      {"distinct keys in reverse order", 500, 0, -1},
      {"a few equal keys among many", 5000, 1u << 20, 0},
      {"many equal keys", 2000, 16, 0},
      {"every key equal", 300, 1, 0},
      {"equal keys in order", 400, 50, 1},
      {"equal keys in reverse order", 400, 50, -1},
      {"the top of the unsigned range", 600, 0, 0},
  };
  Xorshift next(0x9E3779B97F4A7C15ull);
  for (const Shape& shape : shapes) {
    for (int round = 0; round < 3; ++round) {
      std::vector<uint32_t> keys(shape.entries);
      for (uint32_t& key : keys) {
        key = shape.key_range == 0 ? static_cast<uint32_t>(next()) : static_cast<uint32_t>(next() % shape.key_range);
        if (std::string(shape.what) == "the top of the unsigned range") key |= 0x80000000u;
      }
      if (shape.order == 1) std::sort(keys.begin(), keys.end());
      if (shape.order == -1) std::sort(keys.rbegin(), keys.rend());
      Bytes table(keys.size() * INDEX_ENTRY_SIZE);
      for (size_t i = 0; i < keys.size(); ++i)
        set_index_entry(table.data(), i, keys[i], static_cast<uint16_t>(i + 1));
      Bytes shell = table;
      shell_sort_index(shell.data(), keys.size());
      sort_index(table.data(), keys.size());
      EXPECT_EQ(table, shell) << shape.what << ", round " << round;
    }
  }
}

// The rebuild's tables, written out, for users whose keys are given in record
// order (the same key for name and alias): of equal keys, the lowest user
// number stands where the board's bisection meets the key, the rest of them
// in ascending order around it. The conversion's Shell sort leaves several
// of these otherwise.
TEST(ConversionPlan, TheRebuildPutsTheLowestUserOfAKeyWhereALookupMeetsIt) {
  struct Case {
    const char* what;
    std::vector<uint32_t> keys;     // user r's at r - 1
    std::vector<IndexPair> table;   // both tables, as saved
  } cases[] = {
      {"two users, one key", {5, 5}, {{5, 1}, {5, 2}}},
      {"two of four share a key, met at its second place", {40, 20, 30, 20}, {{20, 4}, {20, 2}, {30, 3}, {40, 1}}},
      {"three users, one key", {7, 7, 7}, {{7, 2}, {7, 1}, {7, 3}}},
      {"three of five in the middle", {30, 20, 10, 20, 20}, {{10, 3}, {20, 4}, {20, 2}, {20, 5}, {30, 1}}},
      {"three of seven at the end", {50, 10, 50, 20, 30, 50, 40},
       {{10, 2}, {20, 4}, {30, 5}, {40, 7}, {50, 3}, {50, 1}, {50, 6}}},
      {"three of seven, met at the first of them", {40, 10, 40, 20, 40, 30, 50},
       {{10, 2}, {20, 4}, {30, 6}, {40, 1}, {40, 3}, {40, 5}, {50, 7}}},
      {"two keys shared, each met past its first place", {3, 3, 8, 8, 8, 1},
       {{1, 6}, {3, 2}, {3, 1}, {8, 4}, {8, 3}, {8, 5}}},
      {"ten of twelve", {9, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 1},
       {{1, 12}, {7, 3}, {7, 4}, {7, 5}, {7, 6}, {7, 2}, {7, 7}, {7, 8}, {7, 9}, {7, 10}, {7, 11}, {9, 1}}},
      {"eight of eight, top bit set", std::vector<uint32_t>(8, 0x80000001u),
       {{0x80000001u, 2}, {0x80000001u, 3}, {0x80000001u, 4}, {0x80000001u, 1}, {0x80000001u, 5},
        {0x80000001u, 6}, {0x80000001u, 7}, {0x80000001u, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<UserKeys> users;
    for (uint32_t key : c.keys) users.push_back({key, key});
    IndexTablePair rebuilt = rebuilt_tables(users);
    EXPECT_EQ(rebuilt.users, index_bytes(c.table));
    EXPECT_EQ(rebuilt.aliases, index_bytes(c.table));
    // The order the entries come in makes no difference.
    std::vector<IndexPair> reversed(c.table.rbegin(), c.table.rend());
    Bytes table = index_bytes(reversed);
    sort_for_lookups(table.data(), reversed.size());
    EXPECT_EQ(table, index_bytes(c.table));
  }
}

// At every size a board has, and however many users share a key, the
// library's own lookup of each key in the rebuilt table reaches the lowest
// user who holds it; the table holds each user once, under his own key, in
// ascending key order.
TEST(ConversionPlan, ALookupInTheRebuiltTablesReachesTheFirstUserOfAKey) {
  Xorshift next(0x2545F4914F6CDD1Dull);
  struct Shape {
    size_t users;
    uint32_t key_range;
  } shapes[] = {{1, 1}, {2, 1}, {3, 2}, {9, 3}, {16, 1}, {17, 4}, {100, 7}, {255, 40}, {1000, 30}, {4097, 600}, {32767, 5000}};
  size_t users_before = board.users;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.users);
    std::vector<UserKeys> users;
    std::map<uint32_t, uint16_t> first_of;
    std::vector<IndexPair> expected;
    for (size_t r = 1; r <= shape.users; ++r) {
      uint32_t key = static_cast<uint32_t>(next() % shape.key_range) * 0x01000193u;
      users.push_back({key, ~key});
      first_of.emplace(key, static_cast<uint16_t>(r));
      expected.push_back({key, static_cast<uint16_t>(r)});
    }
    IndexTablePair rebuilt = rebuilt_tables(users);
    std::vector<IndexPair> saved = read_index_pairs(rebuilt.users);
    EXPECT_TRUE(std::is_sorted(saved.begin(), saved.end(),
                               [](const IndexPair& a, const IndexPair& b) { return a.first < b.first; }));
    std::sort(saved.begin(), saved.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(saved, expected);
    board.users = shape.users;
    size_t reached_first = 0;
    for (const auto& [key, first] : first_of) {
      reached_first += search_index(rebuilt.users.data(), key) == static_cast<int16_t>(first);
      reached_first += search_index(rebuilt.aliases.data(), ~key) == static_cast<int16_t>(first);
    }
    EXPECT_EQ(reached_first, 2 * first_of.size());
  }
  board.users = users_before;
}
