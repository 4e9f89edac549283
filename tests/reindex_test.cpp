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

// Runs the reindex program on scratch boards and compares its exit status, its whole printed
// report and the files it leaves. Most boards start as an in-memory tree of file contents: a
// conversion makes the tree, a case's function damages a copy of it, and the copy is laid out on
// disk before the run. The untouched tree is kept as the reference for the rebuilt indexes. Small
// boards come from the board builder instead and are compared with index bytes worked out in the
// case. File states are taken after the board is laid out and aged but before the run, so a
// difference afterwards comes from the run.
const char USERS_IDX[] = "MWORK/USERS.IDX";
const char ALIAS_IDX[] = "MWORK/ALIAS.IDX";
const char JOURNAL[] = "MWORK/BRELMOXA.JNL";


// Edits the tree in memory, before anything is on disk: erasing a key means the file is not laid
// out at all, while clearing its bytes leaves an empty file.
typedef std::function<void(BoardTree&)> Damage;

struct DamageCase {
  const char* what;
  Damage damage;
  std::string output;
};

// The expected counts follow from nine users with one entry each. A user without an entry counts
// as missing, an entry with the wrong key for its record as wrong, and an entry beyond a user's
// first, or for a record that does not exist, as extra.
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
         // Entries are 6 bytes, so 21 bytes hold three whole entries and half of a fourth. The
         // half counts for nothing, which leaves 9 - 3 = 6 missing.
         t[USERS_IDX].resize(3 * 6 + 3);
         t[ALIAS_IDX].clear();
       },
       "USERS.IDX: 9 entries written; 6 were missing, 0 wrong, 0 extra\n"
       "ALIAS.IDX: 9 entries written; 9 were missing, 0 wrong, 0 extra\n"},
      {"extra entries: a second one for a user, record 0, a record past the last",
       [](BoardTree& t) {
         // The copy goes in beside its original, so equal keys stand together and the file is
         // still in key order. The report then counts one extra without the note about order.
         with_entries(t, USERS_IDX, [](std::vector<IndexPair>& e) { e.insert(e.begin(), e.front()); });
         with_entries(t, ALIAS_IDX, [](std::vector<IndexPair>& e) {
           // The three keys rise and sit near the top of the 32-bit range, so appending them keeps
           // the order. Record 1 already has its entry, record 10 is past the nine users and
           // record 0 is no user, which makes three extra.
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
         // Moving the first entry to the end breaks the key order while every key still belongs to
         // its record, so only the order note appears and all three counts stay 0.
         with_entries(t, ALIAS_IDX, [](std::vector<IndexPair>& e) { std::rotate(e.begin(), e.begin() + 1, e.end()); });
       },
       "USERS.IDX: 9 entries written; 0 were missing, 0 wrong, 0 extra; the file replaced was not in key order\n"
       "ALIAS.IDX: 9 entries written; 0 were missing, 0 wrong, 0 extra; the file replaced was not in key order\n"},
      {"wrong keys, swapped records, a record moved past the last",
       [](BoardTree& t) {
         with_entries(t, USERS_IDX, [](std::vector<IndexPair>& e) { e[1].first += 1; });
         with_entries(t, ALIAS_IDX, [](std::vector<IndexPair>& e) {
           // Swapping two record numbers gives both users a key that is not theirs: 2 wrong. The
           // third entry then points at record 40 of 9, so it is 1 extra and the user it used to
           // serve is 1 missing.
           std::swap(e[0].second, e[1].second);
           e[2].second = 40;
         });
       },
       "USERS.IDX: 9 entries written; 0 were missing, 1 wrong, 0 extra\n"
       "ALIAS.IDX: 9 entries written; 1 was missing, 2 wrong, 1 extra\n"},
  };
}

int boardcheck_status(const std::string& dir) { return run_program(BOARDCHECK_BINARY, {dir}).status; }

// Keeps just the lines that start with "Problem: ", so two boards can be compared by their
// findings without the rest of the check's output, which may differ between directories.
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
    // Shows that the check can see this damage; without it, the status of 0 asked for after the
    // rebuild would prove nothing.
    EXPECT_NE(boardcheck_status(orv.path), 0) << "the damage does not show";
    age_files(orv.path);
    // Covers the files a rebuild must leave alone. The two indexes are compared by content
    // instead, since they are rewritten.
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

// A board without aliases still gets the alias index a conversion keeps,
// byte for byte (no two of its users share a key).
TEST(Reindex, RebuildsTheSameBytesOnABoardWithoutAliases) {
  ConversionFixture no_aliases = nine_users();
  no_aliases.board.aliases_enabled = false;
  BoardTree converted = converted_board(no_aliases);
  ScratchDir orv;
  BoardTree damaged = converted;
  with_entries(damaged, USERS_IDX, [](std::vector<IndexPair>& e) { std::reverse(e.begin(), e.end()); });
  damaged.erase(ALIAS_IDX);
  lay_out_tree(damaged, orv.path);

  ProgramResult r = run_reindex_program(orv.path);

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "USERS.IDX: 9 entries written; 0 were missing, 0 wrong, 0 extra; the file replaced was not in "
                      "key order\n"
                      "ALIAS.IDX: 9 entries written; 9 were missing, 0 wrong, 0 extra\n");
  BoardTree after = read_tree(orv.path);
  EXPECT_EQ(after[USERS_IDX], converted[USERS_IDX]);
  EXPECT_EQ(after[ALIAS_IDX], converted[ALIAS_IDX]);
  EXPECT_EQ(boardcheck_status(orv.path), 0);
}

// Three users of one name and two of another, converted onto an empty board:
// the conversion's sort leaves the lookups of all four texts on a later
// user than the first. The rebuild puts the first user of each key where the
// board's lookup meets it, so every caller reaches the account made first.
TEST(Reindex, UsersSharingANameAreFoundAsTheFirstOfThemOnceRebuilt) {
  ConversionFixture shared;
  uint16_t logons = 0;
  for (const char* name : {"ANN ARCHER", "BOB BAKER", "ANN ARCHER", "CY COLE", "ANN ARCHER", "BOB BAKER"})
    shared.source.push_back(live_user(name, ++logons));  // people of their own, not one file converted twice
  ScratchDir orv;
  lay_out_tree(converted_board(shared), orv.path);
  ProgramResult converted = run_program(BOARDCHECK_BINARY, {orv.path});
  EXPECT_EQ(boardcheck_problems(orv.path),
            std::vector<std::string>{
                "Problem: 4 names lead a lookup to another user than the first of that name; their callers would log "
                "on to an account that is not theirs: \"Ann Archer\" to user 5, not user 1, the alias \"ANN ARCHER\" "
                "to user 3, not user 1, \"Bob Baker\" to user 6, not user 2 and 1 more"});
  EXPECT_EQ(last_line(converted), "Summary: 1 problem: the board is not consistent; brelmoxa --reindex " + orv.path +
                                      " mends them");

  ProgramResult r = run_reindex_program(orv.path);

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "USERS.IDX: 6 entries written; 0 were missing, 0 wrong, 0 extra\n"
                      "ALIAS.IDX: 6 entries written; 0 were missing, 0 wrong, 0 extra\n");
  // Ann Archer 0x824FF22A, Bob Baker 0x4789E5BE, Cy Cole 0x3BD90925; their
  // aliases ANN ARCHER 0x0E9CD06F, BOB BAKER 0x47D753C0, CY COLE 0xAAD24E99.
  EXPECT_EQ(read_file(orv / USERS_IDX), index_bytes({{0x3BD90925u, 4}, {0x4789E5BEu, 6}, {0x4789E5BEu, 2},
                                                     {0x824FF22Au, 3}, {0x824FF22Au, 1}, {0x824FF22Au, 5}}));
  EXPECT_EQ(read_file(orv / ALIAS_IDX), index_bytes({{0x0E9CD06Fu, 3}, {0x0E9CD06Fu, 5}, {0x0E9CD06Fu, 1},
                                                     {0x47D753C0u, 6}, {0x47D753C0u, 2}, {0xAAD24E99u, 4}}));
  ProgramResult check = run_program(BOARDCHECK_BINARY, {orv.path});
  EXPECT_EQ(check.status, 0) << check.output;
  std::vector<std::string> shared_lines;
  for (const std::string& line : lines_of(check.output))
    if (line.rfind("Shared name: ", 0) == 0) shared_lines.push_back(line);
  EXPECT_EQ(shared_lines,
            (std::vector<std::string>{
                "Shared name: \"ANN ARCHER\" and \"Ann Archer\" belong to users 1, 3 and 5; a lookup finds user 1 for "
                "\"ANN ARCHER\", user 1 for \"Ann Archer\"",
                "Shared name: \"BOB BAKER\" and \"Bob Baker\" belong to users 2 and 6; a lookup finds user 2 for "
                "\"BOB BAKER\", user 2 for \"Bob Baker\""}));
}

namespace {

// The last two fields are the exact index files expected after the run; empty bytes there mean a
// file that exists with length 0.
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
  // With 256 letters and no NUL, the name is the whole record. The alias starts at byte 200, so it
  // is the last 256 - 200 = 56 letters, and the two expected keys are taken over strings of those
  // lengths.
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
    // Must follow build_board, which lays down a USERS.DAT of its own that this one replaces.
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
    // A board without users still gets both files. Stopping here when one is absent keeps the
    // reads below from running on a file that is not there.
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
