// The conversion plan against the programs that carry it out: the tables it
// works out are the bytes the run and the rebuild save, equal keys included,
// and its refusals are the run's.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boardlib/formats.h"
#include "boardlib/index.h"
#include "converter/plan.h"
#include "converter/source_record.h"
#include "converter/user_mapping.h"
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
    c.live = live;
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
    std::vector<PlanRefusal> refused;
  } cases[] = {
      {"a board that fills up exactly", counts(full - 2, 2), {}},
      {"one user too many", counts(full - 2, 3), {REFUSED_TOO_MANY_USERS}},
      {"a board full already", counts(full + 1, 0), {REFUSED_BOARD_FULL}},
      {"a board of 32767 users and nothing to add", counts(full, 0), {}},
  };
  std::vector<Case> table(std::begin(cases), std::end(cases));
  PlanCounts c = counts(3, 1);
  c.users_idx_length = 2 * 6 + 5;
  table.push_back({"USERS.IDX an entry short, a stray byte or not", c, {REFUSED_USERS_IDX_SHORT}});
  c = counts(3, 1);
  c.alias_idx_length = 0;
  table.push_back({"ALIAS.IDX empty", c, {REFUSED_ALIAS_IDX_SHORT}});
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
  table.push_back({"USERS.SUP a record past the users", c, {REFUSED_SUPPLEMENT_PAST_USERS}});
  c.sup_size = 0;
  table.push_back({"no supplement records at all", c, {}});
  c = counts(3, 1);
  c.sup_size = 65536;
  c.sup_length = 70000;
  table.push_back({"supplement records past 65535 bytes", c, {REFUSED_TOO_MANY_AREAS}});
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
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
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
