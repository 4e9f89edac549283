// brelmoxa --reindex, run as the operator runs it: boards a conversion made,
// their indexes then damaged, rebuilt to exactly what the conversion wrote;
// small boards; and the refusals, which leave every file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/support/converter_runs.h"
#include "tests/support/reindex_fixture.h"
#include "tests/support/report_lines.h"

namespace {

const char USERS_IDX[] = "MWORK/USERS.IDX";
const char ALIAS_IDX[] = "MWORK/ALIAS.IDX";
const char JOURNAL[] = "MWORK/BRELMOXA.JNL";

std::string repair_line(const char* index, const std::string& counts) { return std::string(index) + ": " + counts + "\n"; }

typedef std::function<void(BoardTree&)> Damage;

struct DamageCase {
  const char* what;
  Damage damage;
  std::string output;
};

std::vector<DamageCase> damage_cases() {
  return {
      {"both lost",
       [](BoardTree& t) {
         t.erase(USERS_IDX);
         t.erase(ALIAS_IDX);
       },
       "USERS.IDX: 9 entries written; 9 were missing, 0 wrong, 0 extra\n"
       "ALIAS.IDX: 9 entries written; 9 were missing, 0 wrong, 0 extra\n"},
      {"cut short, one inside an entry",
       [](BoardTree& t) {
         t[USERS_IDX].resize(3 * 6 + 3);
         t[ALIAS_IDX].clear();
       },
       "USERS.IDX: 9 entries written; 6 were missing, 0 wrong, 0 extra\n"
       "ALIAS.IDX: 9 entries written; 9 were missing, 0 wrong, 0 extra\n"},
      {"extra entries: a second one for a user, record 0, a record past the last",
       [](BoardTree& t) {
         with_entries(t, USERS_IDX, [](std::vector<IndexPair>& e) { e.insert(e.begin(), e.front()); });
         with_entries(t, ALIAS_IDX, [](std::vector<IndexPair>& e) {
           e.push_back({0xFFFFFFF0u, 1});
           e.push_back({0xFFFFFFF8u, 10});
           e.push_back({0xFFFFFFFFu, 0});
         });
       },
       "USERS.IDX: 9 entries written; 0 were missing, 0 wrong, 1 extra\n"
       "ALIAS.IDX: 9 entries written; 0 were missing, 0 wrong, 3 extra\n"},
      {"shuffled",
       [](BoardTree& t) {
         with_entries(t, USERS_IDX, [](std::vector<IndexPair>& e) { std::reverse(e.begin(), e.end()); });
         with_entries(t, ALIAS_IDX, [](std::vector<IndexPair>& e) { std::rotate(e.begin(), e.begin() + 1, e.end()); });
       },
       "USERS.IDX: 9 entries written; 0 were missing, 0 wrong, 0 extra; the file replaced was not in key order\n"
       "ALIAS.IDX: 9 entries written; 0 were missing, 0 wrong, 0 extra; the file replaced was not in key order\n"},
      {"wrong keys, swapped records, a record moved past the last",
       [](BoardTree& t) {
         with_entries(t, USERS_IDX, [](std::vector<IndexPair>& e) { e[1].first += 1; });
         with_entries(t, ALIAS_IDX, [](std::vector<IndexPair>& e) {
           std::swap(e[0].second, e[1].second);
           e[2].second = 40;
         });
       },
       "USERS.IDX: 9 entries written; 0 were missing, 1 wrong, 0 extra\n"
       "ALIAS.IDX: 9 entries written; 1 was missing, 2 wrong, 1 extra\n"},
  };
}

int boardcheck_status(const std::string& dir) { return run_program(BOARDCHECK_BINARY, {dir}).status; }

std::vector<std::string> boardcheck_problems(const std::string& dir) {
  std::vector<std::string> problems;
  for (const std::string& line : lines_of(run_program(BOARDCHECK_BINARY, {dir}).output))
    if (line.rfind("Problem: ", 0) == 0) problems.push_back(line);
  return problems;
}

}  // namespace

// Each rebuild gives back the indexes the conversion wrote, byte for byte,
// touches no other file, and leaves a board the check passes.
TEST(Reindex, MendsDamagedIndexesToWhatTheConversionWrote) {
  BoardTree converted = converted_board(nine_users());
  for (const DamageCase& c : damage_cases()) {
    SCOPED_TRACE(c.what);
    ScratchDir orv;
    BoardTree damaged = converted;
    c.damage(damaged);
    lay_out_tree(damaged, orv.path);
    EXPECT_NE(boardcheck_status(orv.path), 0) << "the damage does not show";
    age_files(orv.path);
    std::map<std::string, FileState> before = states_of(orv.path, FILES_NOT_REINDEXED);

    ProgramResult r = run_reindex_program(orv.path);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, c.output);
    BoardTree after = read_tree(orv.path);
    EXPECT_EQ(after[USERS_IDX], converted[USERS_IDX]);
    EXPECT_EQ(after[ALIAS_IDX], converted[ALIAS_IDX]);
    EXPECT_EQ(states_of(orv.path, FILES_NOT_REINDEXED), before);
    EXPECT_FALSE(file_exists(orv / JOURNAL));
    EXPECT_EQ(boardcheck_status(orv.path), 0);
  }
}

namespace {

struct ConvertedCase {
  const char* what;
  ConversionFixture fixture;
};

std::vector<ConvertedCase> converted_cases() {
  ConversionFixture shared;
  for (const char* name : {"ANN ARCHER", "BOB BAKER", "ANN ARCHER", "CY COLE", "ANN ARCHER", "BOB BAKER"})
    shared.source.push_back(live_user(name));
  ConversionFixture no_aliases = nine_users();
  no_aliases.board.aliases_enabled = false;
  return {{"users sharing names, converted onto an empty board", shared},
          {"aliases disabled", no_aliases}};
}

}  // namespace

// Equal keys end in the order the conversion gave them; a board without
// aliases still gets the alias index a conversion keeps.
TEST(Reindex, RebuildsTheSameBytesOnBoardsWithSharedNamesOrNoAliases) {
  for (const ConvertedCase& c : converted_cases()) {
    SCOPED_TRACE(c.what);
    BoardTree converted = converted_board(c.fixture);
    ScratchDir orv;
    BoardTree damaged = converted;
    with_entries(damaged, USERS_IDX, [](std::vector<IndexPair>& e) { std::reverse(e.begin(), e.end()); });
    damaged.erase(ALIAS_IDX);
    lay_out_tree(damaged, orv.path);
    size_t users = converted["MWORK/USERS.DAT"].size() / 256;
    std::string written = std::to_string(users) + " entries written; ";

    ProgramResult r = run_reindex_program(orv.path);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, repair_line("USERS.IDX", written + "0 were missing, 0 wrong, 0 extra; the file replaced was "
                                                          "not in key order") +
                            repair_line("ALIAS.IDX", written + std::to_string(users) + " were missing, 0 wrong, 0 extra"));
    BoardTree after = read_tree(orv.path);
    EXPECT_EQ(after[USERS_IDX], converted[USERS_IDX]);
    EXPECT_EQ(after[ALIAS_IDX], converted[ALIAS_IDX]);
    // The check finds what it finds on the board as converted, no more.
    ScratchDir as_converted;
    lay_out_tree(converted, as_converted.path);
    EXPECT_EQ(boardcheck_problems(orv.path), boardcheck_problems(as_converted.path));
  }
}

namespace {

struct SmallBoardCase {
  const char* what;
  BoardSetup setup;
  Bytes users_dat;  // replaces the builder's USERS.DAT when not empty
  Bytes old_index;  // both indexes before, when setup.indexes is false and this is not empty
  std::string output;
  Bytes users_idx, alias_idx;
};

std::vector<SmallBoardCase> small_board_cases() {
  BoardSetup none;
  none.indexes = false;
  BoardSetup one = none;
  one.users = {{"Ann Archer", "annie"}};
  // Another program's record need not hold a NUL: the name then runs to the
  // record's end, over the alias, and the alias to the same end.
  Bytes unended(256, 'A');
  BoardSetup one_unended = none;
  one_unended.users = {{"placeholder", ""}};
  return {
      {"no users, no index files", none, {}, {},
       "USERS.IDX: 0 entries written; 0 were missing, 0 wrong, 0 extra\n"
       "ALIAS.IDX: 0 entries written; 0 were missing, 0 wrong, 0 extra\n",
       {}, {}},
      {"no users, indexes with entries", none, {}, index_bytes({{0x12345678u, 1}, {0x9ABCDEF0u, 2}}),
       "USERS.IDX: 0 entries written; 0 were missing, 0 wrong, 2 extra\n"
       "ALIAS.IDX: 0 entries written; 0 were missing, 0 wrong, 2 extra\n",
       {}, {}},
      {"one user", one, {}, {},
       "USERS.IDX: 1 entry written; 1 was missing, 0 wrong, 0 extra\n"
       "ALIAS.IDX: 1 entry written; 1 was missing, 0 wrong, 0 extra\n",
       index_bytes({{reference_crc("Ann Archer"), 1}}), index_bytes({{reference_crc("annie"), 1}})},
      {"one user whose fields end with the record", one_unended, unended, {},
       "USERS.IDX: 1 entry written; 1 was missing, 0 wrong, 0 extra\n"
       "ALIAS.IDX: 1 entry written; 1 was missing, 0 wrong, 0 extra\n",
       index_bytes({{reference_crc(std::string(256, 'A')), 1}}),
       index_bytes({{reference_crc(std::string(56, 'A')), 1}})},
  };
}

}  // namespace

TEST(Reindex, WritesBothIndexesOfSmallBoards) {
  for (const SmallBoardCase& c : small_board_cases()) {
    SCOPED_TRACE(c.what);
    ScratchDir orv;
    build_board(orv.path, c.setup);
    if (!c.users_dat.empty()) write_file(orv / "MWORK/USERS.DAT", c.users_dat);
    if (!c.old_index.empty()) {
      write_file(orv / USERS_IDX, c.old_index);
      write_file(orv / ALIAS_IDX, c.old_index);
    }
    age_files(orv.path);
    std::map<std::string, FileState> before = states_of(orv.path, FILES_NOT_REINDEXED);

    ProgramResult r = run_reindex_program(orv.path);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, c.output);
    ASSERT_TRUE(file_exists(orv / USERS_IDX) && file_exists(orv / ALIAS_IDX));
    EXPECT_EQ(read_file(orv / USERS_IDX), c.users_idx);
    EXPECT_EQ(read_file(orv / ALIAS_IDX), c.alias_idx);
    EXPECT_EQ(states_of(orv.path, FILES_NOT_REINDEXED), before);
    EXPECT_EQ(boardcheck_status(orv.path), 0);
  }
}

namespace {

struct RefusalCase {
  const char* what;
  Damage damage;
  std::string directory_tail;  // added to the board's path as typed
  std::function<std::string(const std::string& typed)> output;
  std::string errors_begin;  // what standard error begins with
};

std::vector<RefusalCase> refusal_cases() {
  return {
      // The short index is what a rebuild mends; the partial record is not.
      {"USERS.DAT ending in part of a record",
       [](BoardTree& t) {
         Bytes& users = t["MWORK/USERS.DAT"];
         users.insert(users.end(), 100, 'x');
         t[USERS_IDX].resize(12);
       },
       "", [](const std::string&) { return std::string("Partial record at the end: USERS.DAT"); },
       "brelmoxa: USERS.DAT is 2404 bytes long: 9 whole records of 256 bytes and 100 bytes of one more."},
      {"a journal left by a run that died",
       [](BoardTree& t) { t[JOURNAL] = bytes_of("not a journal"); },
       "",
       [](const std::string& typed) { return "Unfinished conversion on this board: run brelmoxa --undo " + typed + "\n"; },
       "brelmoxa: a run that was stopped left its journal "},
      {"a directory name too long", [](BoardTree&) {}, "/" + std::string(5000, 'd'),
       [](const std::string&) { return std::string("Directory name too long\n"); },
       "brelmoxa: the Orvale directory is "},
  };
}

}  // namespace

TEST(Reindex, RefusesBeforeChangingAnything) {
  BoardTree converted = converted_board(nine_users());
  for (const RefusalCase& c : refusal_cases()) {
    SCOPED_TRACE(c.what);
    ScratchDir orv;
    BoardTree board = converted;
    c.damage(board);
    lay_out_tree(board, orv.path);
    age_files(orv.path);
    std::map<std::string, FileState> before = snapshot_files(orv.path);
    std::string typed = orv.path + c.directory_tail;

    ProgramResult r = run_reindex_program(typed);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, c.output(typed));
    EXPECT_EQ(r.errors.substr(0, c.errors_begin.size()), c.errors_begin);
    EXPECT_EQ(r.errors.empty(), c.errors_begin.empty());
    EXPECT_EQ(snapshot_files(orv.path), before);
  }
}
