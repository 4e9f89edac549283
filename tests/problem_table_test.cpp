// Every row of boardcheck's problem table, each kind made on a small board
// built for it and looked at as the operator looks: the line the kind
// prints, for one instance and, where its kind gathers them, for many; the
// summary, which names the mend where the report has one to name; and what
// the row says mends it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>

#include "boardcheck/check.h"
#include "boardcheck/problems.h"
#include "boardlib/dataset.h"
#include "rules/journal_layout.h"
#include "tests/support/board_builder.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/converter_runs.h"
#include "tests/support/report_lines.h"

namespace {

// Selects the command line look_at builds: the plain check of the board, the preview of converting
// the Spitfire file onto it, or that preview with --new-only. It also decides whether a row can be
// compared in process, which is done for CHECK rows.
enum Look { CHECK, PREVIEW, PREVIEW_NEW_ONLY };

// One row of the expectation table: a way to build a board, how to look at it, and what must come
// out. The row's own line is looked for anywhere in the output, while summary must be the last
// line and so counts every problem or warning the board has, not just those of the row's kind.
struct RowCase {
  ProblemId id;
  bool many;         // the line of many instances
  const char* what;  // the board built for it
  // Gets both folders, already created and empty. Rows for the plain check mostly leave sf alone,
  // and those that preview must write a Spitfire file there.
  std::function<void(const std::string& sf, const std::string& orv)> lay_out;
  Look look;
  std::string line;     // ORV stands for the board as typed
  std::string summary;  // the last line, ORV as in line
  // Compared with the problem table's own entry, not with the output. The summary can name no mend
  // although this says REMEDY_REINDEX, as when a file converted twice also leaves copies that need
  // a backup.
  Remedy remedy;
};

// Writes a key as the report does, in eight upper-case digits padded with zeros: 1 becomes
// 0x00000001. That takes 10 characters and the terminator, so 16 are enough.
std::string hex(uint32_t key) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", key);
  return text;
}

std::string key_of(const std::string& text) { return hex(reference_crc(text)); }

// Lengthens a file by bytes of 0x55. The rows that use it expect a line that tells how many bytes
// are left over, so the value of the filler plays no part in what they compare.
void append_bytes(const std::string& path, size_t bytes) { append_file(path, Bytes(bytes, 0x55)); }

// The board of setup, its USERS.IDX (or ALIAS.IDX) then written as entries stand.
void board_with_index(const std::string& orv, const BoardSetup& setup, const char* index,
                      const std::vector<IndexPair>& entries) {
  // The order matters: build_board lays out a whole board with its indexes, and the chosen index
  // is then replaced. The entries go in unsorted and unchecked, which lets a row write a wrong
  // order, a wrong count or a wrong record. A pair holds the key first and the record second.
  build_board(orv, setup);
  write_file(orv + "/MWORK/" + index, index_bytes(entries));
}

// Takes the setup by value, so the caller's board description keeps its aliases and can go on
// serving other rows.
BoardSetup without_aliases(BoardSetup setup) {
  setup.aliases_enabled = false;
  return setup;
}

// Whatever is not set here, such as the counts of conferences and file areas, stays at
// BoardSetup's defaults.
BoardSetup of_users(const std::vector<BoardUser>& users, bool aliases = true) {
  BoardSetup setup;
  setup.users = users;
  setup.aliases_enabled = aliases;
  return setup;
}

// A board a second conversion of one file left: three users of its own,
// then the file's four users twice.
void converted_twice(const std::string& sf, const std::string& orv) {
  // The board has users 1 to 3, the first run adds 4 to 7 and the second adds 8 to 11, the numbers
  // the expected lines name. A failed ASSERT here leaves this function but not the test, which
  // still looks at the board and reports further failures for the same row.
  lay_out_fixture(numbered_fixture(3, 4), sf, orv);
  ASSERT_EQ(run_program(BRELMOXA_BINARY, {sf, orv}).status, 0);
  ASSERT_EQ(run_program(BRELMOXA_BINARY, {"--again", sf, orv}).status, 0);
}

// Records repeating earlier ones record for record, with indexes as the
// rebuild leaves them (each lookup finds the first of its name).
void board_repeating(const std::string& orv, const std::vector<BoardUser>& users) {
  // Aliases are off, so names alone are looked up. The rebuild makes sure that a repeated name
  // leads to its first user. Otherwise the board would show a lookup problem besides the repeats,
  // and the row that uses this expects a single problem.
  build_board(orv, of_users(users, false));
  ASSERT_EQ(run_program(BRELMOXA_BINARY, {"--reindex", orv}).status, 0);
}

// Two names of ten letters that share one CRC-32 key, 0x953CE171.
const char* const COLLIDING_NAME_1 = "Uopih Ippvl";
const char* const COLLIDING_NAME_2 = "Jhsyx Jjssr";

// Sets nothing but the name, so a row that builds its records with this gets its warnings from the
// names alone. Rows that need a caller who is recognisably somebody else use newcomer instead.
SpitfireUser spitfire(const std::string& name) {
  SpitfireUser u;
  u.name = name;
  return u;
}

// Words a user as the report does, for the names numbered_board_users gives: 3 becomes user 3 "Old
// User 0003". Even the longest int printed in both places takes 39 characters, which with the
// terminator just fills the 40.
std::string old_user(int r) {
  char label[40];
  snprintf(label, sizeof label, "user %d \"Old User %04d\"", r, r);
  return label;
}

// The ending of a summary whose problems a rebuild can all mend. It carries ORV, which as_typed
// later replaces with the board's folder.
const std::string REINDEX_MENDS = "; brelmoxa --reindex ORV mends them";
// The count covers the whole board, since one damage often shows as several problems: an index cut
// from three entries to two has the wrong count and also lacks a user, which makes 2. Leaving mend
// empty demands that the summary names no mend.
std::string not_consistent(int problems, const std::string& mend = "") {
  return "Summary: " + std::to_string(problems) + (problems == 1 ? " problem" : " problems") +
         ": the board is not consistent" + mend;
}

// Builds the expectations and the functions that lay out the boards, but lays out none itself. The
// lambdas that need the locals below capture them by copy, because they run after this function
// has returned; a capture by reference would dangle. Keys, entry numbers and user labels that
// depend on the CRC order are worked out from the same data the boards are built from.
std::vector<RowCase> cases() {
  BoardSetup three = three_users();
  std::vector<BoardUser> five = numbered_board_users(5);
  std::vector<IndexPair> three_names = sorted_pairs(three.users, false);
  std::vector<IndexPair> three_aliases = sorted_pairs(three.users, true);
  std::vector<IndexPair> five_names = sorted_pairs(five, false);
  // Each of five users under a key of its own that is no text's.
  std::vector<IndexPair> five_wrong_keys;
  // Keys 1 to 5 rise and there is one entry per user, so neither the order nor the count is at
  // fault. What remains are the two problems the rows expect: entries under wrong keys, and users
  // who are not found by their names.
  for (uint16_t r = 1; r <= 5; ++r) five_wrong_keys.push_back({r, r});
  std::string wrong_key_items;
  // A line that gathers many instances names the first three and counts the rest. Three of the
  // five are therefore spelled out here, and the rows add "and 2 more".
  for (int r = 1; r <= 3; ++r)
    wrong_key_items += "entry " + std::to_string(r) + " holds " + old_user(r) + " under key " + hex(r) +
                       " (its name has key " + key_of("Old User 000" + std::to_string(r)) + ")" + (r < 3 ? ", " : "");
  // Every entry twice, sorted again so that the two copies stand side by side and the keys still
  // do not fall. The board loads as many entries as it has users, here five, and those cover the
  // three lowest keys (2 + 2 + 1). The other two users are missed, which is the third problem the
  // row counts.
  std::vector<IndexPair> five_twice = five_names;
  five_twice.insert(five_twice.end(), five_names.begin(), five_names.end());
  std::sort(five_twice.begin(), five_twice.end());
  // A count past a thousand is told as the count of descents it is, ungrouped.
  std::vector<BoardUser> thousand_and_one = numbered_board_users(1001);
  // Sorted and then reversed, the 1001 entries hold 1000 places where a key is smaller than the
  // one before, since the first entry has none before it.
  std::vector<IndexPair> descending = sorted_pairs(thousand_and_one, false);
  std::reverse(descending.begin(), descending.end());
  // The users an index holding only the lowest key leaves out, in record order.
  std::vector<std::string> left_of_five;
  // The one entry kept belongs to the user with the lowest key, whoever that is, so he is found
  // through the pair's record number. The other four follow in record order: three are named and
  // "1 more" is counted.
  for (int r = 1; r <= 5; ++r)
    if (r != five_names[0].second) left_of_five.push_back(old_user(r));
  // Cy Cole's alias entry keyed on "cy".
  std::vector<BoardUser> misnamed = three.users;
  // The pairs are sorted with the wrong alias already in place, so Cy Cole's entry stands where
  // the key of "cy" belongs. The index stays in order and its wrong key is the only problem the
  // row expects.
  misnamed[2].alias = "cy";
  std::vector<IndexPair> cy_misnamed = sorted_pairs(misnamed, true);
  // Entries are numbered from 1 in the report, hence the 1 added to the offset. The place is
  // searched for because it depends on how the three keys happen to sort.
  std::string cy_entry = std::to_string(
      std::find(cy_misnamed.begin(), cy_misnamed.end(), IndexPair{reference_crc("cy"), 3}) - cy_misnamed.begin() + 1);

  return {
      // ---------------------------------------------------------------- USERS.DAT and USERS.SUP
      {USERS_DAT_PART_RECORD, false, "ten bytes after the last record",
       [=](const std::string&, const std::string& orv) {
         build_board(orv, three);
         append_bytes(orv + "/MWORK/USERS.DAT", 10);
       },
       CHECK, "Problem: USERS.DAT: 10 bytes after its last whole record", not_consistent(1), REMEDY_BACKUP},
      {USERS_DAT_TOO_MANY_USERS, false, "one user more than a board numbers",
       [](const std::string&, const std::string& orv) { build_board(orv, of_users(numbered_board_users(32768))); },
       CHECK,
       "Problem: USERS.DAT: 32768 users, more than the 32767 a board can number (\"Too many users: USERS.DAT\")",
       not_consistent(1), REMEDY_BACKUP},
      {USERS_SUP_RECORDS_TOO_LONG, false, "more file areas than a supplement record holds",
       [](const std::string&, const std::string& orv) {
         BoardSetup setup;
         // At two bytes for each file area, 32768 areas make a record of 65536 bytes, one more
         // than is accepted. The board has no users, so no such record has to be written and the
         // record's length is the only problem.
         setup.file_areas = 32768;
         build_board(orv, setup);
       },
       CHECK,
       "Problem: USERS.SUP: records of 65536 bytes, more than the 65535 a board accepts (\"Too many conferences and "
       "file areas: USERS.SUP\")",
       not_consistent(1), REMEDY_NONE},
      {USERS_SUP_NOT_EMPTY, false, "supplement bytes where its records are empty",
       [=](const std::string&, const std::string& orv) {
         BoardSetup setup = three;
         // With neither conferences nor file areas a supplement record has no bytes, so any length
         // of USERS.SUP other than zero is wrong, whatever the number of users.
         setup.conferences = setup.file_areas = 0;
         build_board(orv, setup);
         write_file(orv + "/MWORK/USERS.SUP", Bytes(50, 0));
       },
       CHECK, "Problem: USERS.SUP: 50 bytes, but its records are empty", not_consistent(1), REMEDY_BACKUP},
      {USERS_SUP_WRONG_LENGTH, false, "a short supplement file",
       [=](const std::string&, const std::string& orv) {
         build_board(orv, three);
         // The length must be exactly users times record size, 3 x 22 = 66. The bytes are zeros
         // because the expected line compares lengths alone.
         write_file(orv + "/MWORK/USERS.SUP", Bytes(50, 0));
       },
       CHECK, "Problem: USERS.SUP: 50 bytes, but 3 users x 22 bytes make 66", not_consistent(1), REMEDY_BACKUP},

      // ---------------------------------------------------------------- the name indexes
      {INDEX_PART_ENTRY, false, "a byte after the last whole alias entry",
       [=](const std::string&, const std::string& orv) {
         build_board(orv, three);
         // An index entry takes 6 bytes, so this makes 19: three whole entries and one byte over.
         // The whole entries are untouched, which is why a single problem is expected.
         append_bytes(orv + "/MWORK/ALIAS.IDX", 1);
       },
       CHECK, "Problem: ALIAS.IDX: 1 byte after its last whole entry", not_consistent(1, REINDEX_MENDS),
       REMEDY_REINDEX},
      {INDEX_EXTRA_ENTRIES, false, "an entry for a record past the users",
       [=](const std::string&, const std::string& orv) {
         std::vector<IndexPair> entries = three_names;
         // The key is high enough to keep the ascending order without sorting again, so the order
         // adds no problem of its own. Two are left: four entries for three users, and an entry
         // for record 7 on a board that ends at user 3.
         entries.push_back({0xFFFFFFF0u, 7});
         board_with_index(orv, three, "USERS.IDX", entries);
       },
       CHECK, "Problem: USERS.IDX: 4 entries for 3 users", not_consistent(2, REINDEX_MENDS), REMEDY_REINDEX},
      {INDEX_CUT_SHORT, false, "an alias index cut short",
       [=](const std::string&, const std::string& orv) {
         // Dropping the last entry keeps the rest in order. The two problems are the short count
         // and the user whose entry is gone; that the board cannot load the index is told within
         // the first and not counted again.
         board_with_index(orv, three, "ALIAS.IDX", {three_aliases[0], three_aliases[1]});
       },
       CHECK,
       "Problem: ALIAS.IDX: 2 entries for 3 users; the board cannot load it (\"Disk read error: ALIAS.IDX\")",
       not_consistent(2, REINDEX_MENDS), REMEDY_REINDEX},
      {INDEX_OUT_OF_ORDER, false, "two entries the wrong way round",
       [](const std::string&, const std::string& orv) {
         // Bob Baker's key is below Ann Archer's.
         board_with_index(orv, of_users({{"Ann Archer", ""}, {"Bob Baker", ""}}), "USERS.IDX",
                          {{0x824FF22Au, 1}, {0x4789E5BEu, 2}});
       },
       CHECK,
       "Problem: USERS.IDX: not in ascending key order: entry 2 (key 0x4789E5BE) follows entry 1 (key 0x824FF22A)",
       not_consistent(1, REINDEX_MENDS), REMEDY_REINDEX},
      {INDEX_OUT_OF_ORDER, true, "1001 entries in descending order",
       [=](const std::string&, const std::string& orv) {
         board_with_index(orv, of_users(thousand_and_one, false), "USERS.IDX", descending);
       },
       CHECK,
       "Problem: USERS.IDX: not in ascending key order: entry 2 (key " + hex(descending[1].first) +
           ") follows entry 1 (key " + hex(descending[0].first) +
           "); 1000 entries in all have a smaller key than the one before",
       not_consistent(2, REINDEX_MENDS), REMEDY_REINDEX},
      {INDEX_RECORD_PAST_USERS, false, "an entry on a board without users",
       [](const std::string&, const std::string& orv) {
         // A board without users has no range to quote, so the line has a wording of its own. The
         // single entry counts twice: as one entry for no users, and as one that holds a record
         // the board lacks.
         board_with_index(orv, BoardSetup{}, "USERS.IDX", {{0x824FF22Au, 1}});
       },
       CHECK, "Problem: USERS.IDX: entry 1 holds record 1, but USERS.DAT has no users",
       not_consistent(2, REINDEX_MENDS), REMEDY_REINDEX},
      {INDEX_RECORD_PAST_USERS, true, "five entries of record 0 after the users'",
       [=](const std::string&, const std::string& orv) {
         std::vector<IndexPair> entries = three_names;
         // Record 0 lies outside the board because users are numbered from 1. The keys rise from
         // 0xFFFFFFF0 to 0xFFFFFFF4, so the order holds. The entries become numbers 4 to 8, of
         // which 4, 5 and 6 are named and two are counted.
         for (uint32_t i = 0; i < 5; ++i) entries.push_back({0xFFFFFFF0u + i, 0});
         board_with_index(orv, three, "USERS.IDX", entries);
       },
       CHECK,
       "Problem: USERS.IDX: 5 entries hold records that USERS.DAT does not hold (it has users 1 to 3): entry 4 "
       "(record 0), entry 5 (record 0), entry 6 (record 0) and 2 more",
       not_consistent(2, REINDEX_MENDS), REMEDY_REINDEX},
      {INDEX_WRONG_KEY, false, "an alias entry keyed on another text",
       [=](const std::string&, const std::string& orv) { board_with_index(orv, three, "ALIAS.IDX", cy_misnamed); },
       CHECK,
       "Problem: ALIAS.IDX: entry " + cy_entry + " holds user 3 \"Cy Cole\" under key " + key_of("cy") +
           "; its alias has key " + key_of("Cy Cole"),
       not_consistent(1, REINDEX_MENDS), REMEDY_REINDEX},
      {INDEX_WRONG_KEY, true, "five entries under keys no text has",
       [=](const std::string&, const std::string& orv) {
         board_with_index(orv, of_users(five, false), "USERS.IDX", five_wrong_keys);
       },
       CHECK,
       "Problem: USERS.IDX: 5 entries hold a user under another key than its name's: " + wrong_key_items +
           " and 2 more",
       not_consistent(2, REINDEX_MENDS), REMEDY_REINDEX},
      {INDEX_USER_MISSING, false, "an index cut short before its last user",
       [=](const std::string&, const std::string& orv) {
         // The user left out is the one with the highest key, so the expected line takes his
         // number from three_names[2]. Record numbers start at 1 and the vector at 0, hence the 1
         // subtracted when his name is fetched.
         board_with_index(orv, three, "USERS.IDX", {three_names[0], three_names[1]});
       },
       CHECK, "Problem: USERS.IDX: no entry holds user " + std::to_string(three_names[2].second) + " \"" +
                  three.users[three_names[2].second - 1].name + "\"",
       not_consistent(2, REINDEX_MENDS), REMEDY_REINDEX},
      {INDEX_USER_MISSING, true, "an index of one entry for five users",
       [=](const std::string&, const std::string& orv) {
         board_with_index(orv, of_users(five, false), "USERS.IDX", {five_names[0]});
       },
       CHECK, "Problem: USERS.IDX: no entry holds 4 users: " + left_of_five[0] + ", " + left_of_five[1] + ", " +
                  left_of_five[2] + " and 1 more",
       not_consistent(2, REINDEX_MENDS), REMEDY_REINDEX},
      {INDEX_USER_TWICE, false, "a second entry for one user",
       [=](const std::string&, const std::string& orv) {
         std::vector<IndexPair> entries = three_names;
         entries.push_back({reference_crc("Bob Baker"), 2});
         // Sorting puts the second entry next to Bob Baker's first. Left at the end, it could
         // break the key order and add a problem that the row does not count.
         std::sort(entries.begin(), entries.end());
         board_with_index(orv, three, "USERS.IDX", entries);
       },
       CHECK, "Problem: USERS.IDX: 2 entries hold user 2 \"Bob Baker\"", not_consistent(2, REINDEX_MENDS),
       REMEDY_REINDEX},
      {INDEX_USER_TWICE, true, "two entries for each of five users",
       [=](const std::string&, const std::string& orv) {
         board_with_index(orv, of_users(five, false), "USERS.IDX", five_twice);
       },
       CHECK,
       "Problem: USERS.IDX: more than one entry holds each of 5 users: " + old_user(1) + " (2 entries), " +
           old_user(2) + " (2 entries), " + old_user(3) + " (2 entries) and 2 more",
       // with its 10 entries, and the lookups that miss in the first five the board loads
       not_consistent(3, REINDEX_MENDS), REMEDY_REINDEX},

      // ---------------------------------------------------------------- ALIAS.IDX while aliases are disabled
      {UNUSED_ALIAS_INDEX_MISSING, false, "no ALIAS.IDX",
       [=](const std::string&, const std::string& orv) {
         build_board(orv, without_aliases(three));
         // build_board writes ALIAS.IDX even when aliases are disabled, so it has to be removed by
         // hand. Nothing reads it while aliases are off, which makes its absence a note and leaves
         // the summary consistent.
         std::filesystem::remove(orv + "/MWORK/ALIAS.IDX");
       },
       CHECK,
       "Note: ALIAS.IDX does not exist; before aliases are turned on, brelmoxa --reindex ORV brings it up to date",
       "Summary: consistent: 3 users, each found by name", REMEDY_REINDEX},
      {UNUSED_ALIAS_INDEX_STALE, false, "an ALIAS.IDX cut short",
       [=](const std::string&, const std::string& orv) {
         board_with_index(orv, without_aliases(three), "ALIAS.IDX", {three_aliases[0], three_aliases[1]});
       },
       CHECK,
       "Note: ALIAS.IDX does not hold one entry per user (2 entries for 3 users; the board cannot load it (\"Disk "
       "read error: ALIAS.IDX\")); before aliases are turned on, brelmoxa --reindex ORV brings it up to date",
       "Summary: consistent: 3 users, each found by name", REMEDY_REINDEX},

      // ---------------------------------------------------------------- the users and their lookups
      {USERS_REPEATED, false, "a file converted twice",
       converted_twice, CHECK,
       "Problem: users 8 to 11 repeat users 4 to 7 record for record (names, aliases and the converted fields); most "
       "likely the same Spitfire file was converted onto the board a second time",
       not_consistent(2), REMEDY_BACKUP},
      {USERS_REPEATED, true, "four users repeated apart",
       [](const std::string&, const std::string& orv) {
         // Eve, Fay and Gus stand between the copies, so users 5, 7, 9 and 11 form four runs of
         // one user each. Side by side, the copies would make one run, like users 8 to 11 in the
         // row before, and would get the line for a single instance.
         board_repeating(orv, {{"Ann", ""}, {"Bob", ""}, {"Cy", ""}, {"Dee", ""}, {"Ann", ""}, {"Eve", ""},
                               {"Bob", ""}, {"Fay", ""}, {"Cy", ""}, {"Gus", ""}, {"Dee", ""}});
       },
       CHECK,
       "Problem: 4 runs of users repeat earlier users record for record (names, aliases and the converted fields); "
       "most likely Spitfire files were converted onto the board a second time: user 5 repeats user 1, user 7 "
       "repeats user 2, user 9 repeats user 3 and 1 more",
       not_consistent(1), REMEDY_BACKUP},
      {NO_USER_LOOKED_UP, false, "an index the board cannot load",
       [=](const std::string&, const std::string& orv) {
         board_with_index(orv, three, "USERS.IDX", {three_names[0], three_names[1]});
       },
       CHECK, "Note: no user was looked up, since the board cannot load its indexes",
       not_consistent(2, REINDEX_MENDS), REMEDY_NONE},
      {USER_NOT_FOUND, false, "an entry keyed wrongly",
       [=](const std::string&, const std::string& orv) {
         // Key 1 is not Cy Cole's, so a lookup of his name meets no entry. Aliases are off to keep
         // an alias from finding him instead. The wrong key and the failed lookup are the two
         // problems.
         std::vector<IndexPair> entries = {{1, 3}, {reference_crc("Ann Archer"), 1}, {reference_crc("Bob Baker"), 2}};
         std::sort(entries.begin(), entries.end());
         board_with_index(orv, without_aliases(three), "USERS.IDX", entries);
       },
       CHECK, "Problem: user 3 \"Cy Cole\" is not found by its name: USERS.IDX holds no entry with its key",
       not_consistent(2, REINDEX_MENDS), REMEDY_REINDEX},
      {USER_NOT_FOUND, true, "five entries under keys no text has",
       [=](const std::string&, const std::string& orv) {
         board_with_index(orv, of_users(five, false), "USERS.IDX", five_wrong_keys);
       },
       CHECK,
       "Problem: 5 users are not found by their name: " + old_user(1) + " (USERS.IDX holds no entry with its key), " +
           old_user(2) + " (USERS.IDX holds no entry with its key), " + old_user(3) +
           " (USERS.IDX holds no entry with its key) and 2 more",
       not_consistent(2, REINDEX_MENDS), REMEDY_REINDEX},
      {NAME_LEADS_PAST_FIRST_USER, false, "two users of one name, the second met first",
       [](const std::string&, const std::string& orv) {
         // Both entries have the same key, which does not break the ascending order, but record 2
         // stands before record 1. A lookup takes the entry it meets first and reaches user 2, so
         // this is the one problem on the board.
         board_with_index(orv, of_users({{"Ann Archer", "annie"}, {"Ann Archer", "ann"}}), "USERS.IDX",
                          {{0x824FF22Au, 2}, {0x824FF22Au, 1}});
       },
       CHECK,
       "Problem: the name \"Ann Archer\" leads a lookup to user 2, not to user 1, the first of that name: a caller "
       "would log on to an account that is not his",
       not_consistent(1, REINDEX_MENDS), REMEDY_REINDEX},
      {NAME_LEADS_PAST_FIRST_USER, true, "a file converted twice", converted_twice, CHECK,
       "Problem: 6 names lead a lookup to another user than the first of that name; their callers would log on to "
       "an account that is not theirs: \"User 0001\" to user 8, not user 4, \"User 0002\" to user 9, not user 5, "
       "the alias \"USER 0002\" to user 9, not user 5 and 3 more",
       // the rebuild leads each name to its first user, but leaves the copies
       not_consistent(2), REMEDY_REINDEX},
      {SHARED_NAME, false, "a name and an alias of two users",
       [](const std::string&, const std::string& orv) {
         // The third values, 7 and 1, make the two Ann Archers different records. If they were
         // equal, user 3 would repeat user 1 record for record, and the board would no longer be
         // consistent.
         build_board(orv, of_users({{"Ann Archer", "annie", 7}, {"Bob Baker", ""}, {"Ann Archer", "annie", 1}}));
       },
       CHECK,
       "Shared name: \"Ann Archer\" and \"annie\" belong to users 1 and 3; a lookup finds user 1 for \"Ann Archer\", "
       "user 1 for \"annie\"",
       "Summary: consistent: 3 users, each found by name and alias; 1 shared name", REMEDY_NONE},
      {SHARED_NAME_NOT_LOOKED_UP, false, "a name of two users on a board that cannot load its indexes",
       [](const std::string&, const std::string& orv) {
         BoardSetup setup = of_users({{"Ann Archer", ""}, {"Bob Baker", ""}, {"Ann Archer", "", 1}}, false);
         // With no entries for three users the index cannot be loaded. The line therefore ends
         // after the two users, without saying whom a lookup finds.
         board_with_index(orv, setup, "USERS.IDX", {});
       },
       CHECK, "Shared name: \"Ann Archer\" belongs to users 1 and 3", not_consistent(2, REINDEX_MENDS), REMEDY_NONE},

      // ---------------------------------------------------------------- the journal
      {JOURNAL_KEPT, false, "a journal longer than any run writes",
       [=](const std::string&, const std::string& orv) {
         build_board(orv, three);
         // One byte past the longest journal is enough for it to be kept instead of undone. The
         // content does not matter to the expected line, which tells the length.
         write_file(orv + "/MWORK/BRELMOXA.JNL", Bytes(static_cast<size_t>(JOURNAL_MAX_LENGTH) + 1, 0));
       },
       CHECK,
       "Journal: Damaged journal on this board: MWORK\\BRELMOXA.JNL is longer than any run writes (" +
           std::to_string(JOURNAL_MAX_LENGTH + 1) + " bytes); it is kept and nothing was changed",
       "Summary: the board's journal MWORK\\BRELMOXA.JNL cannot be undone as it is; keep it", REMEDY_NONE},
      {UNFINISHED_CONVERSION, false, "a journal a killed run left",
       [=](const std::string&, const std::string& orv) {
         build_board(orv, three);
         // The bytes are no real journal, yet being short they are taken for what a killed run
         // left. The length is what sets this row apart from the one before, whose journal cannot
         // be undone.
         write_file(orv + "/MWORK/BRELMOXA.JNL", bytes_of("left by a run that died"));
       },
       CHECK,
       "Unfinished: the board has an unfinished conversion; brelmoxa --undo ORV puts the board back as it was "
       "before it, or completes it where a user of another program follows the run's users",
       "Summary: the board has an unfinished conversion: run brelmoxa --undo ORV before anything else", REMEDY_UNDO},

      // ---------------------------------------------------------------- the preview's records
      {RECORD_DAMAGED, false, "two dates too long for their fields",
       [=](const std::string& sf, const std::string& orv) {
         build_board(orv, three);
         SpitfireUser long_dates = spitfire("DEE DUNN");
         // The two texts have 9 and 11 characters, too long for their fields. Both cuts are told
         // in one warning, since the warning belongs to the record and not to the field.
         long_dates.text143 = "123456789";
         long_dates.text281 = "1-2-3-4-5-6";
         write_spitfire_users(sf, {long_dates});
       },
       PREVIEW,
       "Warning: Spitfire record 1 \"Dee Dunn\" is damaged: its second date (offset 143) and third date (offset "
       "281) would be cut to fit the user record",
       "Summary: 1 user to convert, 0 to skip, 1 warning", REMEDY_NONE},
      {RECORD_ON_BOARD, false, "a name one user holds as his name and another as his alias",
       [](const std::string& sf, const std::string& orv) {
         build_board(orv, of_users({{"Ann Archer", ""}, {"Bob Baker", "ann archer"}}));
         // The one record matches user 1 by name and user 2 by alias, whatever the case of the
         // letters, and both matches go into one line. The second warning in the summary is the
         // one about names shared with the board.
         write_spitfire_users(sf, {newcomer("ANN ARCHER")});
       },
       PREVIEW,
       "Warning: Spitfire record 1 \"Ann Archer\" is already on the board as user 1 \"Ann Archer\", the alias "
       "\"ann archer\" of user 2 \"Bob Baker\"",
       "Summary: 1 user to convert, 0 to skip, 2 warnings", REMEDY_NONE},
      {RECORD_NAMESAKE, false, "a caller of a board user's name who is another person",
       [=](const std::string& sf, const std::string& orv) {
         build_board(orv, three);
         write_spitfire_users(sf, {newcomer("CY COLE")});
       },
       PREVIEW_NEW_ONLY,
       "Warning: Spitfire record 1 \"Cy Cole\" has the name of user 3 \"Cy Cole\", another person by alias, street "
       "address, city and phone number; it would be converted as a user of its own",
       "Summary: 1 user to convert, 0 on the board already, 0 to skip, 2 warnings", REMEDY_NONE},
      {RECORD_NAME_TWICE, false, "one name twice in the file",
       [](const std::string& sf, const std::string& orv) {
         build_board(orv, BoardSetup{});
         write_spitfire_users(sf, {spitfire("JOHN SMITH"), spitfire("MARY JONES"), spitfire("john smith")});
       },
       PREVIEW, "Warning: Spitfire record 3 \"John Smith\" has the same name as Spitfire record 1",
       "Summary: 3 users to convert, 0 to skip, 1 warning", REMEDY_NONE},

      // ---------------------------------------------------------------- the preview's lookups after the conversion
      {NEW_USER_NOT_FOUND_AFTER, false, "two names of one key to convert",
       [](const std::string& sf, const std::string& orv) {
         build_board(orv, of_users({{"Ann Archer", ""}}, false));
         // The board has one user, so the records become users 2 and 3 under the same key
         // 0x953CE171. A lookup of the second name stops at user 2, and the first name is still
         // found, which leaves one warning.
         write_spitfire_users(sf, {spitfire(COLLIDING_NAME_1), spitfire(COLLIDING_NAME_2)});
       },
       PREVIEW,
       "Warning: Spitfire record 2 \"Jhsyx Jjssr\", user 3 after the conversion, would not be found by its name: "
       "its key 0x953CE171 leads to user 2 \"Uopih Ippvl\" (Spitfire record 1); give one of them another name "
       "before converting",
       "Summary: 2 users to convert, 0 to skip, 1 warning", REMEDY_NONE},
      {NEW_USER_NOT_FOUND_AFTER, false, "a new name whose key an entry of record 0 holds already",
       [=](const std::string& sf, const std::string& orv) {
         // Among the entries the board loads, where the lookup meets the key
         // before the new user's own entry.
         std::vector<IndexPair> entries = three_names;
         // Four entries for three users, an entry for record 0, and a user's entry pushed past the
         // three the board loads are the board's own three problems. The warning about Joe Jay
         // makes the fourth.
         entries.push_back({reference_crc("Joe Jay"), 0});
         std::sort(entries.begin(), entries.end());
         board_with_index(orv, without_aliases(three), "USERS.IDX", entries);
         write_spitfire_users(sf, {spitfire("JOE JAY")});
       },
       PREVIEW,
       "Warning: Spitfire record 1 \"Joe Jay\", user 4 after the conversion, would not be found by its name: its "
       "key leads to record 0, which USERS.DAT does not hold",
       // and the board's own three problems
       "Summary: 1 user to convert, 0 to skip, 4 warnings", REMEDY_NONE},
      {OLD_USER_LOST_AFTER, false, "a name to convert of an old alias's key",
       [](const std::string& sf, const std::string& orv) {
         build_board(orv, of_users({{"Ann Archer", COLLIDING_NAME_2}, {"Bob Baker", ""}}));
         // The collision is between an old alias and a new name, texts from different columns, so
         // comparing names with names would miss it. The new user becomes number 3, after the
         // board's two.
         write_spitfire_users(sf, {spitfire(COLLIDING_NAME_1)});
       },
       PREVIEW,
       "Warning: user 1 \"Ann Archer\" would no longer be found by its alias \"Jhsyx Jjssr\" after the conversion: "
       "its key 0x953CE171 leads to user 3 \"Uopih Ippvl\" (Spitfire record 1); give one of them another alias "
       "before converting",
       "Summary: 1 user to convert, 0 to skip, 1 warning", REMEDY_NONE},
      {NAMES_SHARED_WITH_BOARD, false, "a board user's name to convert that a lookup meets after him",
       [=](const std::string& sf, const std::string& orv) {
         build_board(orv, three);
         write_spitfire_users(sf, {newcomer("ANN ARCHER")});
       },
       PREVIEW,
       "Warning: 1 user to convert would share its name with a user already on the board: Spitfire record 1 \"Ann "
       "Archer\"; a lookup by name would still find the user already there",
       "Summary: 1 user to convert, 0 to skip, 2 warnings", REMEDY_NONE},
      {NAMES_REACHING_NEW_COPIES, false, "board users' names and aliases to convert, met before them",
       [](const std::string& sf, const std::string& orv) {
         // The new copies get numbers 5 to 8, four above the users they repeat. Of the eight names
         // and aliases on the board five would then reach a copy; three are named and two counted.
         // The five warnings are one for each record already on the board and this one for them
         // all.
         build_board(orv, of_users({{"Ann Archer", "ANN ARCHER"}, {"Bob Baker", "BOB BAKER"}, {"Cy Cole", "CY COLE"},
                                    {"Dee Dunn", "DEE DUNN"}}));
         write_spitfire_users(sf, {newcomer("ANN ARCHER"), newcomer("BOB BAKER"), newcomer("CY COLE"),
                                   newcomer("DEE DUNN")});
       },
       PREVIEW,
       "Warning: 4 users to convert would share their names with a user already on the board: Spitfire record 1 "
       "\"Ann Archer\", Spitfire record 2 \"Bob Baker\", Spitfire record 3 \"Cy Cole\" and 1 more; a lookup by name "
       "would then reach the new copy for 5 names, whose callers would log on to an account that is not theirs: the "
       "alias \"ANN ARCHER\" would reach user 5 (Spitfire record 1), not user 1, \"Bob Baker\" would reach user 6 "
       "(Spitfire record 2), not user 2, the alias \"BOB BAKER\" would reach user 6 (Spitfire record 2), not user 2 "
       "and 2 more",
       "Summary: 4 users to convert, 0 to skip, 5 warnings", REMEDY_NONE},
  };
}

// What --quiet keeps: the problems, the warnings and what the journal means.
bool kept_by_quiet(const std::string& line) {
  // Looks at the start of the line alone, so a prefix quoted further on does not count. Lines that
  // begin with "Note: " or "Shared name: " match none of these and are expected to vanish under
  // --quiet.
  for (const char* kept : {"Problem: ", "Warning: ", "Unfinished: ", "Journal: "})
    if (line.rfind(kept, 0) == 0) return true;
  return false;
}

// What --max-lines cuts short: the kinds that come once per user or per record.
const std::set<ProblemId> ONCE_PER_USER_OR_RECORD = {SHARED_NAME,     SHARED_NAME_NOT_LOOKED_UP, RECORD_DAMAGED,
                                                     RECORD_ON_BOARD, RECORD_NAMESAKE,           RECORD_NAME_TWICE};

// Runs boardcheck in a process of its own and returns its output; the exit status is left to the
// caller. The args are taken by value because the mode and the folders are appended behind
// whatever options the caller passed.
ProgramResult look_at(const RowCase& c, const std::string& sf, const std::string& orv,
                      std::vector<std::string> args = {}) {
  if (c.look == CHECK) {
    args.push_back(orv);
    return run_program(BOARDCHECK_BINARY, args);
  }
  args.push_back("--preview");
  if (c.look == PREVIEW_NEW_ONLY) args.push_back("--new-only");
  args.insert(args.end(), {sf, orv});
  return run_program(BOARDCHECK_BINARY, args);
}

std::string as_typed(std::string text, const std::string& orv) {
  // Replaces every ORV, as a line and its summary may both name the board. The search starts again
  // from the beginning after each replacement, so the folder's path must not contain ORV itself.
  for (size_t at; (at = text.find("ORV")) != std::string::npos;) text.replace(at, 3, orv);
  return text;
}

// The lines the check itself finds of kind id on the board in orv, as it
// words them.
std::vector<std::string> found_in_process(const std::string& orv, ProblemId id) {
  // The board library keeps its state in the process, so it is reset before the load and again
  // after the files are closed. Otherwise one row's board could show through in the next.
  reset_board_for_test();
  std::vector<std::string> lines;
  BoardImage b{};
  std::string failure;
  // If the folder cannot be set or the board not loaded, no lines are returned. The caller expects
  // exactly one, so such a failure fails the row instead of passing unnoticed.
  if (set_board_directory(orv.c_str()) && load_board(b, MISSING_UNREADABLE, &failure)) {
    CheckFindings findings;
    check_image(b, findings);
    // A group holds instances of one kind, so the first one shown tells the kind of all. The
    // context is given the same folder the program was given, because the line may name it in the
    // command that mends the board.
    for (const ProblemGroup& group : findings.report.groups)
      if (group.shown[0].id == id) lines.push_back(problem_line(group, board_context(b, orv.c_str(), MEND_BY_REINDEX)));
  }
  close_board_files();
  reset_board_for_test();
  return lines;
}

}  // namespace

TEST(ProblemTable, EveryKindIsMadeOnABoardAndHoldsItsLineAndItsMend) {
  // Collects the kinds the rows cover, one mark for the line of a single instance and another for
  // the line of many, to be held against the whole problem table at the end.
  std::set<std::pair<int, bool>> made;
  for (const RowCase& c : cases()) {
    SCOPED_TRACE(c.what);
    ScratchDir sf, orv;
    c.lay_out(sf.path, orv.path);
    ProgramResult r = look_at(c, sf.path, orv.path);
    std::string line = as_typed(c.line, orv.path);
    EXPECT_TRUE(has_line(r, line)) << line << "\nin\n" << r.output;
    EXPECT_EQ(last_line(r), as_typed(c.summary, orv.path));
    EXPECT_EQ(problem_row(c.id).remedy, c.remedy);
    // The same board is looked at again, so the rows rely on a look that changes nothing.
    // Comparing both sides for equality catches a line that --quiet drops wrongly as well as one
    // it should have dropped.
    EXPECT_EQ(has_line(look_at(c, sf.path, orv.path, {"--quiet"}), line), kept_by_quiet(line));
    // With a limit of 0 the kinds that come once per user or record lose all their lines, while
    // the other kinds must still print theirs.
    EXPECT_EQ(has_line(look_at(c, sf.path, orv.path, {"--max-lines", "0"}), line),
              ONCE_PER_USER_OR_RECORD.count(c.id) == 0);
    // Previews and the two journal kinds are compared through the program's output alone, as
    // found_in_process looks at what check_image finds in the loaded board.
    if (c.look == CHECK && c.id != JOURNAL_KEPT && c.id != UNFINISHED_CONVERSION) {
      EXPECT_EQ(found_in_process(orv.path, c.id), std::vector<std::string>{line});
    }
    // Marked even when an expectation above failed, so the loop below reports rows that do not
    // exist and not rows that went wrong.
    made.insert({c.id, c.many});
  }
  // Goes by the table and not by the rows, so a new kind fails here until it gets a board of its
  // own. A set counts a mark once however many rows share it, as the two of
  // NEW_USER_NOT_FOUND_AFTER do.
  for (int id = 0; id < PROBLEM_KINDS; ++id) {
    EXPECT_EQ(made.count({id, false}), 1u) << "no board for the line of one instance of kind " << id;
    // A null text for many means the kind does not gather its instances, so just the row for a
    // single one is demanded.
    if (problem_row(static_cast<ProblemId>(id)).many != nullptr) {
      EXPECT_EQ(made.count({id, true}), 1u) << "no board for the line of many instances of kind " << id;
    }
  }
}
