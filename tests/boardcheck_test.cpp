// The operator's board check and conversion preview, run as the operator runs
// them. Every run is also checked to leave both directories exactly as they
// were: no byte, no write time, no file or folder changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "tests/support/board_builder.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/converter_runs.h"
#include "tests/support/preview_property.h"
#include "tests/support/report_lines.h"

namespace {

// Args go to the program as typed, while dirs lists the directories to watch. They are passed
// separately because a command line may name a folder twice, a folder that does not exist or none,
// and the directories still have to be watched. An empty dirs makes this a plain run with no
// comparison, as the help and version answers use it. The result is returned even when a directory
// changed.
ProgramResult run_boardcheck(const std::vector<std::string>& args, const std::vector<std::string>& dirs) {
  std::vector<std::map<std::string, FileState>> before;
  for (const std::string& dir : dirs) {
    // The ageing has to come before the snapshot. Whatever it does to the files is then part of
    // the state compared, and does not show up as a change made by the program.
    age_files(dir);
    before.push_back(snapshot_files(dir));
  }
  ProgramResult result = run_program(BOARDCHECK_BINARY, args);
  // EXPECT rather than ASSERT, so that a changed directory is reported by name, the remaining ones
  // are still compared, and the caller still gets its result to check.
  for (size_t i = 0; i < dirs.size(); ++i) EXPECT_EQ(snapshot_files(dirs[i]), before[i]) << dirs[i] << " changed";
  return result;
}

// The record numbers 1.. of users ordered by the key of their names.
std::vector<uint16_t> by_key(const std::vector<BoardUser>& users) {
  std::vector<uint16_t> order;
  // The second half of a pair is the record number, the first half the key. The flag chooses the
  // text that is keyed: false the names, as here, true the aliases, as the alias index tests ask
  // for.
  for (const IndexPair& p : sorted_pairs(users, false)) order.push_back(p.second);
  return order;
}

// The whole of standard output after a usage error, compared byte for byte. The program is called
// plain boardcheck here, whereas the text for --help repeats the path it was started by and goes
// on to list the options.
const std::string USAGE =
    "Use as:\n"
    "    boardcheck orvaledir\n"
    "        checks that the board is consistent and that every user can be found\n"
    "    boardcheck --preview spitfiredir orvaledir\n"
    "        shows what a conversion of spitfiredir's users onto the board would do\n"
    "    boardcheck --preview --new-only spitfiredir orvaledir\n"
    "        shows what brelmoxa --new-only would do: only the users not on the board\n"
    "Nothing is written: both uses only read.\n";

}  // namespace

// ---------------------------------------------------------------- check

// A usage error prints the usage on standard output, as ever, and names on
// standard error the word that was wrong and the way to the help.
TEST(BoardCheck, UsageErrors) {
  // Both directories stay empty. The command lines with a usage error are refused before a
  // folder's contents matter, so no board has to be built.
  ScratchDir a, b;
  // The common tail of the error lines. It begins with its own semicolon, so a message that ends
  // in an empty value, as for --max-lines= with nothing after it, reads "not ; boardcheck --help
  // ...".
  const std::string help = "; boardcheck --help lists the options\n";
  // The command lines and the one line each leaves on standard error. They pin how words are read,
  // from left to right: an unknown --verbose wins over a later --help, the word after --max-lines
  // is taken as its value even when it starts with a dash (-1), and an option such as --quiet is
  // refused once a folder has been given. With --preview and --new-only before a single folder,
  // the count of folders is what is complained about.
  struct Case {
    std::vector<std::string> args;
    std::string errors;
  } cases[] = {
      {{}, "boardcheck: no folder given; the check takes one, orvaledir (and --preview two)" + help},
      {{a.path, b.path}, "boardcheck: 2 folders given; the check takes one, orvaledir (and --preview two)" + help},
      {{"--preview", a.path}, "boardcheck: 1 folder given; --preview takes two, spitfiredir and orvaledir" + help},
      {{"--preview", a.path, b.path, b.path},
       "boardcheck: 3 folders given; --preview takes two, spitfiredir and orvaledir" + help},
      {{"--verbose"}, "boardcheck: unknown option --verbose" + help},
      {{"--preveiw", a.path, b.path}, "boardcheck: unknown option --preveiw" + help},
      {{"--verbose", "--help"}, "boardcheck: unknown option --verbose" + help},
      {{"-"}, "boardcheck: unknown option -" + help},
      {{"--preview", a.path, "--verbose"}, "boardcheck: --verbose after a folder; options come before the folders" + help},
      {{a.path, "--quiet"}, "boardcheck: --quiet after a folder; options come before the folders" + help},
      {{"--max-lines"}, "boardcheck: --max-lines needs a number of lines" + help},
      {{"--max-lines", "-1", a.path}, "boardcheck: --max-lines takes a number of lines, not -1" + help},
      {{"--max-lines=", a.path}, "boardcheck: --max-lines takes a number of lines, not " + help},
      {{"--max-lines", "5x", a.path}, "boardcheck: --max-lines takes a number of lines, not 5x" + help},
      {{"--new-only", a.path, b.path}, "boardcheck: --new-only is an option of --preview" + help},
      {{"--preview", "--new-only", a.path}, "boardcheck: 1 folder given; --preview takes two, spitfiredir and orvaledir" + help},
      {{"--preview", a.path, "--new-only", b.path},
       "boardcheck: --new-only after a folder; options come before the folders" + help},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ProgramResult r = run_boardcheck(c.args, {a.path, b.path});
    // An unreadable board also ends with status 2, so the status alone would not show that the
    // command line was refused. The two texts compared below do.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output, USAGE);
    EXPECT_EQ(r.errors, c.errors);
  }
  // The help names the program as it was started, here by its path in the build.
  const std::string typed = BOARDCHECK_BINARY;
  // The expected help is put together at run time because of the path in it. It lists the uses in
  // the order of USAGE, then --version and --help, then the options that hold for more than one
  // use.
  const std::string help_text =
      "Use as:\n"
      "    " + typed + " orvaledir\n"
      "        checks that the board is consistent and that every user can be found\n"
      "    " + typed + " --preview spitfiredir orvaledir\n"
      "        shows what a conversion of spitfiredir's users onto the board would do\n"
      "    " + typed + " --preview --new-only spitfiredir orvaledir\n"
      "        shows what brelmoxa --new-only would do: only the users not on the board\n"
      "    " + typed + " --version\n"
      "        prints the program's name and version\n"
      "    " + typed + " --help, -h\n"
      "        prints this text\n"
      "Options, before the folders of every use:\n"
      "    --quiet\n"
      "        prints only the problems, the warnings and the summary\n"
      "    --max-lines N\n"
      "        lists at most N lines of each kind that comes once per user or per record\n"
      "Nothing is written: both uses only read.\n";
  // The version macro is joined to the texts around it by the compiler, so it has to expand to a
  // string literal.
  const std::string version = "boardcheck " BRELMOXA_VERSION "\n";
  struct Answer {
    std::vector<std::string> args;
    std::string output;
  };
  // Command lines that are answered with status 0 although parts of them would be errors
  // elsewhere. After -h, a later --verbose is not complained about, --preview needs no folders
  // when --help follows, and --version is accepted even after a folder, where --quiet is refused.
  const Answer answers[] = {
      {{"--help"}, help_text},    {{"-h", a.path, "--verbose"}, help_text}, {{"--preview", "--help"}, help_text},
      {{"--max-lines", "3", "-h"}, help_text},
      {{"--version"}, version},   {{"--version", a.path}, version},         {{a.path, "--version"}, version},
  };
  for (const Answer& answer : answers) {
    SCOPED_TRACE(testing::PrintToString(answer.args));
    ProgramResult r = run_boardcheck(answer.args, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, answer.output);
  }
}

// The report is compared as a whole, so the wording, the order of the files and the absence of
// further lines are all fixed here. Other tests pick out single lines and rely on this one for the
// rest.
TEST(BoardCheck, AConsistentBoard) {
  ScratchDir dir;
  BoardSetup setup = three_users();
  // build_board writes a board that matches the setup. Tests that need damage first build such a
  // board and then overwrite or remove one thing, so that what the report shows comes from that
  // one change.
  build_board(dir.path, setup);
  ProgramResult r = run_boardcheck({dir.path}, {dir.path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "Board: " + dir.path + "\n"
                      "SYSDAT1.DAT: aliases enabled\n"
                      "MCONF.DAT: 2 conferences\n"
                      "FAREA.DAT: 1 file area\n"
                      "USERS.DAT: 3 users\n"
                      "USERS.SUP: 3 records of 22 bytes, one per user\n"
                      "USERS.IDX: 3 entries, in ascending key order, one entry per user\n"
                      "ALIAS.IDX: 3 entries, in ascending key order, one entry per user\n"
                      "Summary: consistent: 3 users, each found by name and alias\n");
}

TEST(BoardCheck, AliasesDisabledLeaveTheAliasIndexAlone) {
  ScratchDir dir;
  BoardSetup setup = three_users();
  setup.aliases_enabled = false;
  build_board(dir.path, setup);
  // With aliases enabled a missing ALIAS.IDX makes the board unreadable, status 2. With them
  // disabled the same gap leaves the status at 0, and the summary promises lookups by name and no
  // longer by alias.
  std::filesystem::remove(dir / "MWORK/ALIAS.IDX");
  ProgramResult r = run_boardcheck({dir.path}, {dir.path});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has_line(r, "SYSDAT1.DAT: aliases disabled"));
  EXPECT_TRUE(has_line(r, "ALIAS.IDX: not used, aliases are disabled"));
  EXPECT_EQ(last_line(r), "Summary: consistent: 3 users, each found by name");
}

TEST(BoardCheck, UsersSharingANameAreNotedNotFaulted) {
  ScratchDir dir;
  BoardSetup setup;
  // Two ways to share a name. Users 1 and 3 have the same name, while "Bob Baker" is the name of
  // user 2 and the alias of user 4. Names and aliases therefore count as one set of texts a caller
  // can log on with.
  setup.users = {{"Ann Archer", ""}, {"Bob Baker", ""}, {"Ann Archer", "annie"}, {"Dee Dunn", "Bob Baker"}};
  build_board(dir.path, setup);
  ProgramResult r = run_boardcheck({dir.path}, {dir.path});
  EXPECT_EQ(r.status, 0) << r.output;
  std::vector<std::string> shared;
  // rfind with position 0 tests for a prefix. What follows the semicolon tells which user a lookup
  // finds, which is not the matter of this test, so the line is cut there.
  for (const std::string& line : lines_of(r.output))
    if (line.rfind("Shared name: ", 0) == 0) shared.push_back(line.substr(0, line.find(';')));
  EXPECT_EQ(shared, (std::vector<std::string>{"Shared name: \"Ann Archer\" belongs to users 1 and 3",
                                                "Shared name: \"Bob Baker\" belongs to users 2 and 4"}));
  EXPECT_EQ(last_line(r), "Summary: consistent: 4 users, each found by name and alias; 2 shared names");
}

// The Problem lines of a report in the order printed, whole and with their prefix. Tests compare
// the list with an exact one, so an extra problem, a missing one or a changed order fails.
std::vector<std::string> problems_of(const ProgramResult& r) {
  std::vector<std::string> found;
  for (const std::string& line : lines_of(r.output))
    if (line.rfind("Problem: ", 0) == 0) found.push_back(line);
  return found;
}

// A key as the reports print it: eight upper-case digits with leading zeros, so key 1 becomes
// 0x00000001. That is ten characters and the terminating zero, which the 16 bytes hold.
std::string hex(uint32_t key) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", key);
  return text;
}

// Each case replaces USERS.IDX of an otherwise sound board and expects the exact list of problems.
// The expected texts are computed from the keys, since the place of an entry in a sorted index
// depends on how the keys of the names compare.
TEST(BoardCheck, AnInconsistentUserIndexNamesWhatIsWrong) {
  BoardSetup setup = three_users();
  // With aliases kept, a name that is also its user's alias would still be
  // found through the alias index; without them only USERS.IDX answers.
  setup.aliases_enabled = false;
  // Record numbers start at 1 and the vector at 0, hence r - 1. The setup is captured by reference
  // and has to stay as it is while the cases are built.
  auto key_of = [&](uint16_t r) { return reference_crc(setup.users[r - 1].name); };
  std::vector<uint16_t> order = by_key(setup.users);  // lowest key first
  // Where an entry for key lands in the index once sorted, from 1.
  auto entry_of = [](std::vector<IndexPair> pairs, uint32_t key) {
    // Sorts its own copy, so the caller's list keeps its order. The position returned counts from
    // 1, as the reports do; for example, the lowest key gives "1". A key that is not in the list
    // gives "?", which would make the comparison with the report fail visibly.
    std::sort(pairs.begin(), pairs.end());
    for (size_t i = 0; i < pairs.size(); ++i)
      if (pairs[i].first == key) return std::to_string(i + 1);
    return std::string("?");
  };
  // The entry for user 3 gets key 1, which sorts before the other two, so the report is expected
  // to call it entry 1. The other two lists below keep the right key for user 3 and spoil the
  // record number: one leads to user 2, the other to record 9 of three.
  std::vector<IndexPair> wrong_key = {{1, 3}, {key_of(1), 1}, {key_of(2), 2}};
  std::vector<IndexPair> two_for_one = {{key_of(1), 1}, {key_of(2), 2}, {key_of(3), 2}};
  std::vector<IndexPair> past_end = {{key_of(1), 1}, {key_of(2), 2}, {key_of(3), 9}};
  // The bisection over three entries in descending order meets only the
  // middle one; the two users it misses share one line, in record order.
  uint16_t first_missed = std::min(order[0], order[2]), second_missed = std::max(order[0], order[2]);
  auto unreached = [&](uint16_t r) {
    return "user " + std::to_string(r) + " \"" + setup.users[r - 1].name +
           "\" (its key is in USERS.IDX, but the lookup does not reach it)";
  };
  std::string unreached_both = "Problem: 2 users are not found by their name: " + unreached(first_missed) + " and " +
                               unreached(second_missed);

  // The cases and the problems they cause, in report order. An index with too few entries is
  // reported as one the board cannot load, and no failed lookup is expected beside it. With three
  // entries the lookups are tried: a wrong record number then gives both the fault of the entry
  // and the user who cannot be found because of it.
  struct Case {
    const char* what;
    std::vector<IndexPair> users_idx;  // written as it stands
    std::vector<std::string> problems;
  } cases[] = {
      {"entries in descending order",
       {{key_of(order[2]), order[2]}, {key_of(order[1]), order[1]}, {key_of(order[0]), order[0]}},
       {"Problem: USERS.IDX: not in ascending key order: entry 2 (key " + hex(key_of(order[1])) +
            ") follows entry 1 (key " + hex(key_of(order[2])) + "); 2 entries in all have a smaller key than the one before",
        unreached_both}},
      {"a user left out",
       {{key_of(1), 1}, {key_of(2), 2}},
       {"Problem: USERS.IDX: 2 entries for 3 users; the board cannot load it (\"Disk read error: USERS.IDX\")",
        "Problem: USERS.IDX: no entry holds user 3 \"Cy Cole\""}},
      {"a user's entry keyed wrongly",
       wrong_key,
       {"Problem: USERS.IDX: entry 1 holds user 3 \"Cy Cole\" under key 0x00000001; its name has key " + hex(key_of(3)),
        "Problem: user 3 \"Cy Cole\" is not found by its name: USERS.IDX holds no entry with its key"}},
      {"two entries for one user",
       two_for_one,
       {"Problem: USERS.IDX: entry " + entry_of(two_for_one, key_of(3)) + " holds user 2 \"Bob Baker\" under key " +
            hex(key_of(3)) + "; its name has key " + hex(key_of(2)),
        "Problem: USERS.IDX: 2 entries hold user 2 \"Bob Baker\"", "Problem: USERS.IDX: no entry holds user 3 \"Cy Cole\"",
        "Problem: user 3 \"Cy Cole\" is not found by its name: its key leads to user 2 \"Bob Baker\""}},
      {"a record number past the users",
       past_end,
       {"Problem: USERS.IDX: entry " + entry_of(past_end, key_of(3)) + " holds record 9, but USERS.DAT has users 1 to 3",
        "Problem: USERS.IDX: no entry holds user 3 \"Cy Cole\"",
        "Problem: user 3 \"Cy Cole\" is not found by its name: its key leads to record 9, which USERS.DAT does not hold"}},
  };
  // The reference is not const because the list of entries is sorted in place before it is
  // written.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    build_board(dir.path, setup);
    // The descending case is recognised by its text and is the one left unsorted. If its wording
    // is changed in the table alone, the entries get sorted and the fault under test disappears.
    if (std::string(c.what) != "entries in descending order") std::sort(c.users_idx.begin(), c.users_idx.end());
    // Replaces the sound index that build_board wrote. The users and the other files stay as they
    // are.
    write_file(dir / "MWORK/USERS.IDX", index_bytes(c.users_idx));
    ProgramResult r = run_boardcheck({dir.path}, {dir.path});
    // Status 1 means that the board could be read and has problems, as against 2 for a board that
    // cannot be read.
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(problems_of(r), c.problems) << r.output;
    // Every one of these is mended by rebuilding the indexes from USERS.DAT.
    EXPECT_EQ(last_line(r), "Summary: " + std::to_string(c.problems.size()) + " problem" +
                                (c.problems.size() == 1 ? "" : "s") + ": the board is not consistent; brelmoxa --reindex " +
                                dir.path + " mends them");
  }
}

TEST(BoardCheck, TheAliasIndexAndTheFileLengthsAreCheckedToo) {
  // Lengthens a file by a few bytes of filler through reading and rewriting it. The counts used
  // below, 10 for USERS.DAT and 4 for USERS.IDX, are smaller than one record or entry, so they
  // have to be reported as a remainder and not as a further user.
  auto append = [](const std::string& path, size_t bytes) {
    Bytes content = read_file(path);
    content.resize(content.size() + bytes, 0x55);
    write_file(path, content);
  };
  BoardSetup setup = three_users();
  // Bob Baker's alias entry keyed on another text than his alias.
  std::vector<BoardUser> misnamed = setup.users;
  // The change is made in a copy, so the board is still built with the alias "bobby" and only the
  // index is keyed on "bobbie". Sorting the entries again keeps them ascending, so the order of
  // the index gives no second problem.
  misnamed[1].alias = "bobbie";
  std::vector<IndexPair> aliases = sorted_pairs(misnamed, true);
  // Looks for the entry of user 2 after sorting, as its place depends on the keys. The loop below
  // has no end test: it relies on the index holding an entry for that user. The report counts from
  // 1, hence the + 1 in the expected text.
  size_t bobby_entry = 0;
  while (aliases[bobby_entry].second != 2) ++bobby_entry;
  // The damage is a function and not a list of entries, because these cases spoil different files.
  // It is given the path of a board already built. The short supplement shows the length rule with
  // its numbers: 3 users of 22 bytes each make 66, and the file has 50.
  struct Case {
    const char* what;
    std::function<void(const std::string&)> damage;
    std::vector<std::string> problems;
  } cases[] = {
      {"an alias no entry holds",
       [&](const std::string& dir) { write_file(dir + "/MWORK/ALIAS.IDX", index_bytes(aliases)); },
       {"Problem: ALIAS.IDX: entry " + std::to_string(bobby_entry + 1) + " holds user 2 \"Bob Baker\" under key " + hex(reference_crc("bobbie")) + "; its alias has key " +
            hex(reference_crc("bobby")),
        "Problem: user 2 \"bobby\" is not found by its alias: ALIAS.IDX holds no entry with its key"}},
      {"a short supplement file",
       [](const std::string& dir) { write_file(dir + "/MWORK/USERS.SUP", Bytes(50, 0)); },
       {"Problem: USERS.SUP: 50 bytes, but 3 users x 22 bytes make 66"}},
      {"a partial user record", [&](const std::string& dir) { append(dir + "/MWORK/USERS.DAT", 10); },
       {"Problem: USERS.DAT: 10 bytes after its last whole record"}},
      {"a partial index entry", [&](const std::string& dir) { append(dir + "/MWORK/USERS.IDX", 4); },
       {"Problem: USERS.IDX: 4 bytes after its last whole entry"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    // A new board for each case, so that the damage of one does not reach the next.
    build_board(dir.path, setup);
    c.damage(dir.path);
    ProgramResult r = run_boardcheck({dir.path}, {dir.path});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(problems_of(r), c.problems) << r.output;
  }
}

TEST(BoardCheck, AMissingFileIsReportedAndNotCreated) {
  // Paths to remove, with the line expected for each. DIR in a line stands for the path of the
  // board, which is known once the scratch directory exists. A missing file below MWORK is named
  // by its path with a backslash, while something missing from the main folder is named after that
  // folder.
  struct Case {
    const char* remove;
    const char* line;
  } cases[] = {
      {"SYSDAT1.DAT", "Unreadable: DIR: no SYSDAT1.DAT"},
      {"MWORK/MCONF.DAT", "Unreadable: MWORK\\MCONF.DAT does not exist"},
      {"MWORK/FAREA.DAT", "Unreadable: MWORK\\FAREA.DAT does not exist"},
      {"MWORK/USERS.DAT", "Unreadable: MWORK\\USERS.DAT does not exist"},
      {"MWORK/USERS.SUP", "Unreadable: MWORK\\USERS.SUP does not exist"},
      {"MWORK/USERS.IDX", "Unreadable: MWORK\\USERS.IDX does not exist"},
      {"MWORK/ALIAS.IDX", "Unreadable: MWORK\\ALIAS.IDX does not exist"},
      {"MWORK", "Unreadable: DIR: no MWORK folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remove);
    ScratchDir dir;
    build_board(dir.path, three_users());
    // remove_all takes a single file as well as the whole MWORK folder, so one loop serves both
    // kinds of case. The users have aliases enabled, which is why ALIAS.IDX is among the files
    // that cannot be missed.
    std::filesystem::remove_all(dir / c.remove);
    std::string line = c.line;
    if (line.find("DIR") != std::string::npos) line.replace(line.find("DIR"), 3, dir.path);
    ProgramResult r = run_boardcheck({dir.path}, {dir.path});
    EXPECT_EQ(r.status, 2);
    // The whole report is compared: after the heading there is the one reason and the summary.
    // Even when the file missing is the last one in the table, no line about the files that could
    // be read is printed.
    EXPECT_EQ(r.output, "Board: " + dir.path + "\n" + line +
                            "\nSummary: the board cannot be read, nothing was checked\n");
  }

  ScratchDir dir;
  build_board(dir.path, three_users());
  // The file is there but shorter than one record, which must count as unreadable too, and not as
  // a record filled up with zeros.
  write_file(dir / "SYSDAT1.DAT", Bytes(100, 0));
  ProgramResult r = run_boardcheck({dir.path}, {dir.path});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(has_line(r, "Unreadable: SYSDAT1.DAT holds 100 bytes, less than its 256-byte record"));
}

// The folder named in place of a board's main folder is said to be wrong,
// and why, before any file in it is looked for: the check's and the
// preview's board, and the preview's Spitfire folder.
TEST(BoardCheck, AFolderThatIsNoBoardIsNamedWithWhy) {
  // The sound board, the Spitfire folder, the plain file and the empty folder stand side by side
  // below one directory. Watching that directory in each run covers them all, and would also show
  // a folder such as "nowhere" being created.
  ScratchDir top;
  build_board(top / "board", three_users());
  SpitfireUser dee;
  dee.name = "DEE DUNN";
  write_spitfire_users(top / "spitfire", {dee});
  write_file(top / "a file", bytes_of("not a folder"));
  make_dir(top / "empty");
  struct Case {
    std::string named;  // below top
    std::string line;   // after "Unreadable: " and the folder as typed
  };
  // The preview of sf onto orv stops at the folder named wrong, with why.
  auto expect_preview_stops = [&](const std::string& sf, const std::string& orv, const std::string& named,
                                  const std::string& why) {
    // The heading is printed first with both folders as typed, even when one of them does not
    // exist. The reason and the summary follow, and nothing else: no record or user count may
    // appear.
    ProgramResult preview = run_boardcheck({"--preview", sf, orv}, {top.path});
    EXPECT_EQ(preview.status, 2);
    EXPECT_EQ(lines_of(preview.output),
              (std::vector<std::string>{"Preview: " + sf + "\\WORK\\SFUSERS.DAT onto the board in " + orv,
                                        "Unreadable: " + named + why, "Summary: nothing was previewed"}));
  };
  // Wrong folders for the board. A path below a plain file is "no such folder", while the file
  // itself is "not a folder". The MWORK folder of a real board is refused as well, since the
  // folder wanted is the one above it.
  const Case boards[] = {
      {"nowhere", ": no such folder"},
      {"nowhere/below", ": no such folder"},
      {"a file", ": not a folder"},
      {"a file/below", ": no such folder"},
      {"empty", ": no SYSDAT1.DAT and no MWORK folder; an Orvale board's main folder holds both"},
      {"board/MWORK", ": no SYSDAT1.DAT and no MWORK folder; an Orvale board's main folder holds both"},
      {"spitfire", ": no SYSDAT1.DAT and no MWORK folder; an Orvale board's main folder holds both"},
  };
  for (const Case& c : boards) {
    SCOPED_TRACE(c.named);
    std::string named = top / c.named;
    ProgramResult check = run_boardcheck({named}, {top.path});
    EXPECT_EQ(check.status, 2);
    EXPECT_EQ(check.output, "Board: " + named + "\nUnreadable: " + named + c.line +
                                "\nSummary: the board cannot be read, nothing was checked\n");
    // The same wrong folder is given to the preview beside a sound Spitfire folder, so the reason
    // must be that of the check, word for word.
    expect_preview_stops(top / "spitfire", named, named, c.line);
  }
  // Wrong folders for the Spitfire side. A sound Orvale board is one of them: its MWORK must not
  // be taken for the WORK folder that is looked for.
  const Case spitfires[] = {
      {"nowhere", ": no such folder"},
      {"a file", ": not a folder"},
      {"empty", ": no WORK folder; a Spitfire board's main folder holds WORK\\SFUSERS.DAT"},
      {"board", ": no WORK folder; a Spitfire board's main folder holds WORK\\SFUSERS.DAT"},
  };
  for (const Case& c : spitfires) {
    SCOPED_TRACE(c.named);
    std::string named = top / c.named;
    expect_preview_stops(named, top / "board", named, c.line);
  }
}

TEST(BoardCheck, FindsNamesInAnyCaseOfTheFolders) {
  ScratchDir dir;
  build_board(dir.path, three_users());
  // The folder is renamed first, so the second rename has to go through its new name. On a file
  // system that tells case apart, the program then has to find both by comparing names without
  // regard to case. The other files keep their capitals.
  std::filesystem::rename(dir / "MWORK", dir / "mwork");
  std::filesystem::rename(dir / "mwork/USERS.IDX", dir / "mwork/users.idx");
  ProgramResult r = run_boardcheck({dir.path}, {dir.path});
  EXPECT_EQ(r.status, 0) << r.output;
}

// ---------------------------------------------------------------- preview

namespace {

// A Spitfire user with a name and otherwise the defaults of the type. A skip other than zero marks
// the record as one the conversion leaves out; the tests use 1.
SpitfireUser spitfire(const std::string& name, uint8_t skip = 0) {
  SpitfireUser u;
  u.name = name;
  u.skip = skip;
  return u;
}

// The Spitfire directory as typed, as the conversion uses it.
std::string preview_head(const ScratchDir& sf, const ScratchDir& orv) {
  // The first line of a preview, with its line end. Tests that compare lists of lines cut the line
  // end off again.
  return "Preview: " + sf.path + "\\WORK\\SFUSERS.DAT onto the board in " + orv.path + "\n";
}

// The singular is used for exactly 1. The reports write "no warnings" for none, so this is meant
// for counts from 1 up.
std::string counted_warnings(size_t n) { return std::to_string(n) + (n == 1 ? " warning" : " warnings"); }

}  // namespace

TEST(BoardCheckPreview, ACleanConversion) {
  ScratchDir sf, orv;
  build_board(orv.path, three_users());
  // The skipped record in the middle shows the numbering: it takes no user number, so record 3
  // becomes user 5 and not 6. The third name shows how names are put into proper case: the letter
  // at the start of a word is raised, the ones after the apostrophe and the hyphen are not, and
  // the double space is kept.
  write_spitfire_users(sf.path, {spitfire("DEE DUNN"), spitfire("OLD TIMER", 1), spitfire("eve  o'neil-east")});
  ProgramResult r = run_boardcheck({"--preview", sf.path, orv.path}, {sf.path, orv.path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, preview_head(sf, orv) +
                          "SFUSERS.DAT: 3 records: 2 to convert, 1 to skip\n"
                          "USERS.DAT: 3 users on the board\n"
                          "New users: 4 to 5\n"
                          "Convert: Spitfire record 1 \"DEE DUNN\" as user 4 \"Dee Dunn\"\n"
                          "Skip: Spitfire record 2 \"OLD TIMER\"\n"
                          "Convert: Spitfire record 3 \"eve  o'neil-east\" as user 5 \"Eve  O'neil-east\"\n"
                          "Summary: 2 users to convert, 1 to skip, no warnings\n");
}

// Namesakes of the board's users, each with an address and phone of his own.
TEST(BoardCheckPreview, EveryUserAlreadyOnTheBoardIsNamed) {
  ScratchDir sf, orv;
  BoardSetup setup = three_users();
  build_board(orv.path, setup);
  // The names are typed in different cases, so they match the board once they are in proper case.
  // With three users on the board the five records become users 4 to 8, which is where the numbers
  // in the lookup warning come from: record 3 is user 6 and record 5 is user 8.
  write_spitfire_users(sf.path, {newcomer("ANN ARCHER"), newcomer("New Person"), newcomer("bob baker"),
                                 newcomer("BOBBY"), newcomer("cy cole")});
  ProgramResult r = run_boardcheck({"--preview", sf.path, orv.path}, {sf.path, orv.path});
  // Warnings alone make the status 1, although the conversion itself would go ahead.
  EXPECT_EQ(r.status, 1);
  // Record 4 matches an alias, not a name, so it has a warning of its own but is not among the 3
  // users of the last warning. The summary counts the four record warnings and that last one, 5 in
  // all.
  EXPECT_EQ(warnings_of(r),
            (std::vector<std::string>{
                "Warning: Spitfire record 1 \"Ann Archer\" is already on the board as user 1 \"Ann Archer\"",
                "Warning: Spitfire record 3 \"Bob Baker\" is already on the board as user 2 \"Bob Baker\"",
                "Warning: Spitfire record 4 \"Bobby\" is already on the board as the alias \"bobby\" of user 2 \"Bob Baker\"",
                "Warning: Spitfire record 5 \"Cy Cole\" is already on the board as user 3 \"Cy Cole\"",
                "Warning: 3 users to convert would share their names with a user already on the board: Spitfire "
                "record 1 \"Ann Archer\", Spitfire record 3 \"Bob Baker\" and Spitfire record 5 \"Cy Cole\"; a "
                "lookup by name would then reach the new copy for 3 names, whose callers would log on to an account "
                "that is not theirs: \"Ann Archer\" would reach user 4 (Spitfire record 1), not user 1, \"Bob "
                "Baker\" would reach user 6 (Spitfire record 3), not user 2 and \"Cy Cole\" would reach user 8 "
                "(Spitfire record 5), not user 3"}));
  EXPECT_EQ(last_line(r), "Summary: 5 users to convert, 0 to skip, 5 warnings");
}

TEST(BoardCheckPreview, ASecondRunOfTheSameFileWarnsOfEveryUser) {
  ScratchDir sf, orv;
  build_board(orv.path, BoardSetup{});
  write_spitfire_users(sf.path, {spitfire("JOHN SMITH"), spitfire("MARY JONES")});
  // A real conversion onto an empty board, which makes the two users number 1 and 2. It goes
  // through run_program because it is meant to write. ASSERT is used because the preview below is
  // pointless if the first run failed.
  ASSERT_EQ(run_program(BRELMOXA_BINARY, {sf.path, orv.path}).status, 0);
  ProgramResult r = run_boardcheck({"--preview", sf.path, orv.path}, {sf.path, orv.path});
  EXPECT_EQ(r.status, 1);
  // When no user of the file is new, the refusal comes first and is followed by a line for each
  // record. It quotes the command that would append the users regardless, with both folders filled
  // in.
  EXPECT_EQ(warnings_of(r),
            (std::vector<std::string>{
                "Warning: the conversion would be refused (\"Already converted: SFUSERS.DAT\"): each of its 2 users "
                "is on the board already (users 1 and 2); none is new, and brelmoxa --again " + sf.path + " " +
                    orv.path + " would append them all a second time",
                "Warning: Spitfire record 1 \"John Smith\" is already on the board as user 1 \"John Smith\"",
                "Warning: Spitfire record 2 \"Mary Jones\" is already on the board as user 2 \"Mary Jones\""}));
}

TEST(BoardCheckPreview, NamesTwiceInTheFile) {
  ScratchDir sf, orv;
  build_board(orv.path, BoardSetup{});
  // Records 1, 3 and 5 are one name in different cases. Record 4 has it too, but is skipped and so
  // takes no part.
  write_spitfire_users(sf.path, {spitfire("JOHN SMITH"), spitfire("Mary Jones"), spitfire("john smith"),
                                 spitfire("JOHN SMITH", 1), spitfire("John Smith")});
  ProgramResult r = run_boardcheck({"--preview", sf.path, orv.path}, {sf.path, orv.path});
  EXPECT_EQ(r.status, 1);
  // Later copies are compared with the first one: record 5 refers to record 1, not to record 3.
  // The first copy itself gets no warning, which makes two warnings for three equal names.
  EXPECT_EQ(warnings_of(r),
            (std::vector<std::string>{
                "Warning: Spitfire record 3 \"John Smith\" has the same name as Spitfire record 1",
                "Warning: Spitfire record 5 \"John Smith\" has the same name as Spitfire record 1"}));
  EXPECT_EQ(last_line(r), "Summary: 4 users to convert, 1 to skip, 2 warnings");
}

TEST(BoardCheckPreview, DamagedRecordsWhoseTextsWouldBeCut) {
  ScratchDir sf, orv;
  build_board(orv.path, BoardSetup{});
  Bytes long_name = spitfire_record(spitfire("LONG NAME"));
  // The field is a length byte at offset 0 and 30 characters at offsets 1 to 30. "LONG NAME" fills
  // 1 to 9, so the fill below starts at 10 and stops before 31, which is 21 letters. A reader that
  // trusted the 200 would run on into the fields that follow.
  long_name[0] = 200;  // a damaged length byte: only the field's 30 characters count
  std::fill(long_name.begin() + 10, long_name.begin() + 31, 'X');
  // The escape character would act on a terminal if it were printed raw. The report has to show it
  // as the four characters \x1B. The 2J after the bracket becomes 2j, as the bracket and the digit
  // do not begin a new word.
  SpitfireUser long_fields = spitfire("ANN\x1b[2J");
  long_fields.text143 = "123456789";
  long_fields.text281 = "1-2-3-4-5-6";
  // A sound record after the two damaged ones. The exact list of warnings below shows that it gets
  // none.
  Bytes fits = spitfire_record(spitfire("SHORT"));
  // The records are written as raw bytes, since a length of 200 could not come from a user built
  // in the ordinary way.
  write_spitfire_file(sf.path, {long_name, spitfire_record(long_fields), fits});
  ProgramResult r = run_boardcheck({"--preview", sf.path, orv.path}, {sf.path, orv.path});
  EXPECT_EQ(r.status, 1);
  // Nine characters of the name and 21 from the fill make the 30 that the field holds. The fill
  // follows the E without a space, so it is part of the same word and becomes lower case.
  std::string cut_name = "Long Name" + std::string(21, 'x');
  EXPECT_TRUE(has_line(r, "Convert: Spitfire record 1 \"LONG NAME" + std::string(21, 'X') + "\" as user 1 \"" +
                              cut_name + "\""))
      << r.output;
  EXPECT_TRUE(has_line(r, "Convert: Spitfire record 2 \"ANN\\x1B[2J\" as user 2 \"Ann\\x1B[2j\"")) << r.output;
  // One warning for each damaged record, not for each damaged field: the two dates of record 2 are
  // joined in a single line with their offsets.
  EXPECT_EQ(warnings_of(r),
            (std::vector<std::string>{
                "Warning: Spitfire record 1 \"" + cut_name +
                    "\" is damaged: its name (offset 0) would be cut to fit the user record",
                "Warning: Spitfire record 2 \"Ann\\x1B[2j\" is damaged: its second date (offset 143) and third date "
                "(offset 281) would be cut to fit the user record"}));
}

TEST(BoardCheckPreview, AConversionThatWouldBeRefused) {
  // Two boards on either side of the limit of 32767 users. With 32766 users the 2 new ones would
  // make 32768, so only the conversion is at fault. With 32768 the board itself is already over
  // the limit, which gives a warning of its own before the refusal.
  struct Case {
    int users_on_board;
    std::vector<std::string> warnings;
  } cases[] = {
      {32766, {"Warning: the conversion would be refused (\"Too many users: USERS.DAT\"): 32766 users on the "
               "board and 2 to add make more than 32767"}},
      {32768, {"Warning: the board already has a problem: USERS.DAT: 32768 users, more than the 32767 a board can "
               "number (\"Too many users: USERS.DAT\")",
               "Warning: the conversion would be refused (\"Too many users: USERS.DAT\"): the board already has "
               "32768 users, more than 32767"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.users_on_board);
    ScratchDir sf, orv;
    BoardSetup setup;
    setup.users = numbered_board_users(c.users_on_board);
    build_board(orv.path, setup);
    write_spitfire_users(sf.path, {spitfire("ONE"), spitfire("TWO")});
    ProgramResult r = run_boardcheck({"--preview", sf.path, orv.path}, {sf.path, orv.path});
    EXPECT_EQ(r.status, 1);
    // The list is compared whole, so the refusal must not be accompanied by warnings about single
    // records.
    EXPECT_EQ(warnings_of(r), c.warnings);
    EXPECT_TRUE(has_line(r, "Note: no record is listed, since the board has no room for them"));
    // No user numbers for users a refused run would never number.
    EXPECT_EQ(r.output.find("New users:"), std::string::npos) << r.output;
    // The wording changes with the refusal: the users are "in the file" and no longer "to
    // convert". The count of warnings still follows.
    EXPECT_EQ(last_line(r), "Summary: the conversion would be refused; 2 users in the file, 0 to skip, " +
                                counted_warnings(c.warnings.size()));
  }
  // One user fewer fits exactly.
  ScratchDir sf, orv;
  BoardSetup setup;
  // 32765 and 2 make exactly 32767, the highest number allowed, so the run must be accepted and
  // the last user must get that number. Together with the cases above this fixes the limit to the
  // single user.
  setup.users = numbered_board_users(32765);
  build_board(orv.path, setup);
  write_spitfire_users(sf.path, {spitfire("ONE"), spitfire("TWO")});
  ProgramResult r = run_boardcheck({"--preview", sf.path, orv.path}, {sf.path, orv.path});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has_line(r, "New users: 32766 to 32767")) << r.output;
  EXPECT_EQ(last_line(r), "Summary: 2 users to convert, 0 to skip, no warnings");
}

TEST(BoardCheckPreview, WhatCannotBeRead) {
  ScratchDir sf, orv;
  build_board(orv.path, BoardSetup{});
  // The WORK folder has to exist, otherwise the Spitfire folder itself would be refused and the
  // missing file would not be reached.
  make_dir(sf / "WORK");
  ProgramResult r = run_boardcheck({"--preview", sf.path, orv.path}, {sf.path, orv.path});
  EXPECT_EQ(r.status, 2);
  std::string head = preview_head(sf, orv);
  // "Preview: " is 9 characters long, so the part from there to " onto" is the path of the file as
  // the heading shows it. The error must repeat it in the same form.
  EXPECT_EQ(r.output, head + "Unreadable: " + head.substr(9, head.find(" onto") - 9) +
                          " does not exist\nSummary: nothing was previewed\n");

  write_spitfire_users(sf.path, {spitfire("ONE")});
  // Now the source can be read and the board cannot. MWORK is still there, so the reason names
  // SYSDAT1.DAT alone and not the missing pair.
  std::filesystem::remove(orv / "SYSDAT1.DAT");
  r = run_boardcheck({"--preview", sf.path, orv.path}, {sf.path, orv.path});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.output, head + "Unreadable: " + orv.path + ": no SYSDAT1.DAT\nSummary: nothing was previewed\n");

  // One byte short of the 256 of a whole record, the closest length that still has to be refused.
  write_file(orv / "SYSDAT1.DAT", Bytes(255, 0));
  r = run_boardcheck({"--preview", sf.path, orv.path}, {sf.path, orv.path});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.output, head + "Unreadable: SYSDAT1.DAT holds 255 bytes, less than its 256-byte record\n"
                             "Summary: nothing was previewed\n");
}

TEST(BoardCheckPreview, ABoardWithoutUserFilesYet) {
  ScratchDir sf, orv;
  // A board with nothing but its main record and an empty MWORK folder. The preview accepts it
  // with status 0, whereas the check calls a board unreadable when one of its user files is
  // missing.
  make_dir(orv / "MWORK");
  write_file(orv / "SYSDAT1.DAT", sysdat1_bytes(true));
  // One whole record and 100 loose bytes. The remainder is a Note, which leaves the status at 0
  // and the count of warnings at none; it is not counted as a second record.
  write_spitfire_file(sf.path, {spitfire_record(spitfire("ONE")), Bytes(100, 0)});
  ProgramResult r = run_boardcheck({"--preview", sf.path, orv.path}, {sf.path, orv.path});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, preview_head(sf, orv) +
                          "SFUSERS.DAT: 1 record: 1 to convert, 0 to skip\n"
                          "Note: the 100 bytes after the last whole record of SFUSERS.DAT would be ignored\n"
                          "USERS.DAT: does not exist yet; the conversion would create it\n"
                          "New users: 1 to 1\n"
                          "Convert: Spitfire record 1 \"ONE\" as user 1 \"One\"\n"
                          "Summary: 1 user to convert, 0 to skip, no warnings\n");
}

// The conversion never creates MWORK, so a board without it is a refusal the
// preview foresees (where the check cannot read the board at all).
TEST(BoardCheckPreview, ABoardWithoutItsMworkFolderIsARefusalForeseen) {
  ScratchDir sf, orv;
  // SYSDAT1.DAT is written and MWORK is not made. With both missing, the folder would not pass for
  // a board and the status would be 2.
  write_file(orv / "SYSDAT1.DAT", sysdat1_bytes(true));
  write_spitfire_users(sf.path, {spitfire("ONE")});
  ProgramResult r = run_boardcheck({"--preview", sf.path, orv.path}, {sf.path, orv.path});
  // Status 1, as the preview could be made and found a refusal. The record is still listed with
  // the number it would have, unlike on a board with no room, but the New users line is left out.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, preview_head(sf, orv) +
                          "SFUSERS.DAT: 1 record: 1 to convert, 0 to skip\n"
                          "USERS.DAT: does not exist yet; the conversion would create it\n"
                          "Warning: the conversion would be refused (\"Unable to open: MCONF.DAT\"): the folder MWORK "
                          "does not exist\n"
                          "Convert: Spitfire record 1 \"ONE\" as user 1 \"One\"\n"
                          "Summary: the conversion would be refused; 1 user in the file, 0 to skip, 1 warning\n");
}

// The operator's round: preview, convert, check. What the preview announced is
// what the conversion did, and the converted board passes the check.
TEST(BoardCheckPreview, PreviewConvertCheck) {
  ScratchDir sf, orv;
  BoardSetup setup = three_users();
  build_board(orv.path, setup);
  // The skipped record in second place makes record numbers and user numbers differ, so a preview
  // that mixed them up would announce the wrong user. The new users are 4, 5 and 6.
  write_spitfire_users(sf.path, {spitfire("DEE DUNN"), spitfire("X", 1), spitfire("eve east"), spitfire("FAY FOX")});
  ProgramResult preview = run_boardcheck({"--preview", sf.path, orv.path}, {sf.path, orv.path});
  ASSERT_EQ(preview.status, 0) << preview.output;
  // The conversion has to come after the preview and work on the same directories, as the
  // announcement is compared with its result below.
  ProgramResult conversion = run_program(BRELMOXA_BINARY, {sf.path, orv.path});
  ASSERT_EQ(conversion.status, 0) << conversion.output;
  Bytes users = read_file(orv / "MWORK/USERS.DAT");
  // Three old users and three new ones of 256 bytes each. ASSERT is needed because the loop below
  // reads from this buffer at offsets taken from the report.
  ASSERT_EQ(users.size(), 6u * 256);
  int announced = 0;
  for (const std::string& line : lines_of(preview.output)) {
    if (line.rfind("Convert: ", 0) != 0) continue;
    // " as user " is 9 characters long, so at is the place of the number, and stoi stops at the
    // space after it. The name is searched for from there on, as the line already has a quoted
    // name before it: the one in the Spitfire file.
    size_t at = line.find(" as user ") + 9;
    int number = std::stoi(line.substr(at));
    std::string name = line.substr(line.find('"', at) + 1);
    // Removes the closing quote, the last character of the line.
    name.pop_back();
    // User 4 begins at byte 3 x 256 = 768, hence number - 1. The name stands at the start of the
    // record and is read up to its zero byte. The comparison works for names the report shows
    // without escapes, as these are.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&users[(number - 1) * 256])), name) << line;
    ++announced;
  }
  // Without this count the loop would also pass if the report had no Convert line.
  EXPECT_EQ(announced, 3);
  ProgramResult check = run_boardcheck({orv.path}, {sf.path, orv.path});
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_EQ(last_line(check), "Summary: consistent: 6 users, each found by name and alias");
}

// ---------------------------------------------------------------- reports at any size

TEST(BoardCheck, EachKindOfProblemIsOneLineWithItsCountAndFirstUsers) {
  ScratchDir dir;
  BoardSetup setup;
  setup.aliases_enabled = false;
  setup.users = numbered_board_users(12);
  build_board(dir.path, setup);
  // An index cut short after its first two entries, as an interrupted save leaves it.
  std::vector<IndexPair> pairs = sorted_pairs(setup.users, false);
  // Entries are kept by key, so which two users remain depends on their names. The users left out
  // are therefore worked out below and not written down.
  std::vector<IndexPair> kept(pairs.begin(), pairs.begin() + 2);
  write_file(dir / "MWORK/USERS.IDX", index_bytes(kept));
  // Filled in record order, which is the order in which the report names the users it misses.
  std::vector<int> left;
  for (int r = 1; r <= 12; ++r)
    if (r != kept[0].second && r != kept[1].second) left.push_back(r);
  // The label of a user as the report writes it. The name is the one numbered_board_users gives:
  // user 3, for example, is "Old User 0003".
  auto label = [](int r) {
    char text[32];
    snprintf(text, sizeof text, "user %d \"Old User %04d\"", r, r);
    return std::string(text);
  };
  ProgramResult r = run_boardcheck({dir.path}, {dir.path});
  EXPECT_EQ(r.status, 1);
  // Ten users are missing but one line reports them, with the first three named and the other 7
  // counted. There are no lines about failed lookups, since an index of the wrong length cannot be
  // loaded.
  EXPECT_EQ(problems_of(r),
            (std::vector<std::string>{
                "Problem: USERS.IDX: 2 entries for 12 users; the board cannot load it (\"Disk read error: USERS.IDX\")",
                "Problem: USERS.IDX: no entry holds 10 users: " + label(left[0]) + ", " + label(left[1]) + ", " +
                    label(left[2]) + " and 7 more"}))
      << r.output;
  EXPECT_EQ(last_line(r), "Summary: 2 problems: the board is not consistent; brelmoxa --reindex " + dir.path +
                              " mends them");
}

TEST(BoardCheck, APersonEnteredTwiceIsOneSharedNameLine) {
  ScratchDir dir;
  BoardSetup setup;
  // Entered by hand: the same name and alias, but records of their own.
  setup.users = {{"Ann Archer", "annie", 7}, {"Bob Baker", ""}, {"Ann Archer", "annie", 1}};
  build_board(dir.path, setup);
  ProgramResult r = run_boardcheck({dir.path}, {dir.path});
  EXPECT_EQ(r.status, 0) << r.output;
  std::vector<std::string> shared;
  for (const std::string& line : lines_of(r.output))
    if (line.rfind("Shared name: ", 0) == 0) shared.push_back(line);
  // Which of the two equal keys the lookup meets is the bisection's.
  ASSERT_EQ(shared.size(), 1u) << r.output;
  EXPECT_EQ(shared[0].substr(0, shared[0].find(';')), "Shared name: \"Ann Archer\" and \"annie\" belong to users 1 and 3");
  EXPECT_EQ(last_line(r), "Summary: consistent: 3 users, each found by name and alias; 1 shared name");
}

TEST(BoardCheck, TextsAreShownAsTheBoardsCodePageShowsThem) {
  ScratchDir dir;
  BoardSetup setup;
  setup.aliases_enabled = false;
  // 0x8F is A with a ring, 0x81 u with diaeresis, 0xE1 sharp s; a tab and a
  // backslash are escaped as always.
  setup.users = {{"\x8Fsa M\x81ller-Stra\xE1" "e", ""}, {"Tab\tBack\\slash", ""}};
  build_board(dir.path, setup);
  // An index with one of two entries makes the report name the other user. Which one that is
  // depends on the keys, so the expected text below is chosen by the record number that was kept.
  std::vector<IndexPair> one = {sorted_pairs(setup.users, false)[0]};
  write_file(dir / "MWORK/USERS.IDX", index_bytes(one));
  ProgramResult r = run_boardcheck({dir.path}, {dir.path});
  // The board's bytes are expected in UTF-8: 0x8F becomes C3 85, 0x81 becomes C3 BC and 0xE1
  // becomes C3 9F. The tab is shown as \x09 and the backslash doubled, so that an escape in a
  // report can be told from the same characters in a name.
  std::string missing = one[0].second == 1 ? "user 2 \"Tab\\x09Back\\\\slash\"" : "user 1 \"\xC3\x85sa M\xC3\xBCller-Stra\xC3\x9F" "e\"";
  EXPECT_TRUE(has_line(r, "Problem: USERS.IDX: no entry holds " + missing)) << r.output;
}

TEST(BoardCheck, AnUnusedAliasIndexThatIsStaleIsANote) {
  struct Case {
    const char* what;
    bool remove;
    std::vector<IndexPair> alias_idx;
    std::string note;  // empty: none
  };
  BoardSetup setup = three_users();
  setup.aliases_enabled = false;
  std::vector<IndexPair> aliases = sorted_pairs(setup.users, true);
  // A sorted index with its last entry missing. With aliases on this would be a problem; here it
  // must come out as a note that quotes the problem.
  std::vector<IndexPair> short_index(aliases.begin(), aliases.begin() + 2);
  Case cases[] = {
      {"current", false, aliases, ""},
      {"missing", true, {}, "Note: ALIAS.IDX does not exist; before aliases are turned on, brelmoxa --reindex DIR brings it up to date"},
      {"short", false, short_index,
       "Note: ALIAS.IDX does not hold one entry per user (2 entries for 3 users; the board cannot load it (\"Disk read "
       "error: ALIAS.IDX\")); before aliases are turned on, brelmoxa --reindex DIR brings it up to date"},
  };
  // The state of the unused index changes the notes and nothing else: status and summary are the
  // same in the three cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    build_board(dir.path, setup);
    if (c.remove) std::filesystem::remove(dir / "MWORK/ALIAS.IDX");
    else write_file(dir / "MWORK/ALIAS.IDX", index_bytes(c.alias_idx));
    ProgramResult r = run_boardcheck({dir.path}, {dir.path});
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::string> notes;
    for (const std::string& line : lines_of(r.output))
      if (line.rfind("Note: ", 0) == 0) notes.push_back(line);
    std::string note = c.note;
    // The test for an empty note is needed: find would return npos, and replace throws when it is
    // given a position past the end.
    if (!note.empty()) note.replace(note.find("DIR"), 3, dir.path);
    EXPECT_EQ(notes, note.empty() ? std::vector<std::string>{} : std::vector<std::string>{note});
    EXPECT_EQ(last_line(r), "Summary: consistent: 3 users, each found by name");
  }
}

TEST(BoardCheck, AnUnfinishedConversionIsReported) {
  ScratchDir dir;
  build_board(dir.path, three_users());
  // The presence of this file is what marks a conversion as unfinished in this test. Its content
  // is a plain sentence, so the report cannot depend on a record read from it.
  write_file(dir / "MWORK/BRELMOXA.JNL", bytes_of("left by a run that died"));
  ProgramResult r = run_boardcheck({dir.path}, {dir.path});
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> lines = lines_of(r.output);
  // Guards the access to the second line below. That line comes directly after the heading, before
  // anything about the board's files.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Unfinished: the board has an unfinished conversion; brelmoxa --undo " + dir.path +
                          " puts the board back as it was before it, or completes it where a user of another program follows the "
                          "run's users");
  // The advice to undo takes the place of the verdict on consistency, so that the operator does
  // not repair something else first.
  EXPECT_EQ(last_line(r), "Summary: the board has an unfinished conversion: run brelmoxa --undo " + dir.path +
                              " before anything else");
}

// ---------------------------------------------------------------- what is listed

namespace {

// The options given, and every line of the report they leave.
struct ListingCase {
  std::vector<std::string> options;
  std::vector<std::string> lines;
};

// The list is taken by value, so the common head can be extended differently for each case and
// stays unchanged itself.
std::vector<std::string> with(std::vector<std::string> lines, std::initializer_list<std::string> more) {
  lines.insert(lines.end(), more);
  return lines;
}

}  // namespace

// --quiet keeps the problems and the summary; --max-lines N keeps the first
// N lines of each kind that comes once per user (here the Shared name lines)
// and counts the rest. The problems are never left out.
TEST(BoardCheck, QuietAndMaxLinesLeaveOutWhatTheyAreAskedTo) {
  ScratchDir dir;
  BoardSetup setup;
  setup.aliases_enabled = false;
  // Three pairs of namesakes and one user without one. The third value differs from user to user.
  setup.users = {{"Ann Archer", "", 1}, {"Bob Baker", "", 2}, {"Ann Archer", "", 3}, {"Cy Cole", "", 4},
                 {"Bob Baker", "", 5},  {"Cy Cole", "", 6},   {"Dee Dunn", "", 7}};
  build_board(dir.path, setup);
  // Indexes as the rebuild leaves them: each lookup finds the first of its name.
  ASSERT_EQ(run_program(BRELMOXA_BINARY, {"--reindex", dir.path}).status, 0);
  // Written after the rebuild, so that the rebuild works on a sound board. With no conferences and
  // no file areas a supplement record has no bytes, so 50 bytes are a problem whatever the number
  // of users. It is there to show that the options do not hide a problem.
  write_file(dir / "MWORK/USERS.SUP", Bytes(50, 0));
  // The lines before the shared names, in report order. The problem stands directly after the line
  // about its file, and is repeated on its own below for the quiet cases.
  const std::vector<std::string> head = {"Board: " + dir.path,
                                         "SYSDAT1.DAT: aliases disabled",
                                         "MCONF.DAT: 0 conferences",
                                         "FAREA.DAT: 0 file areas",
                                         "USERS.DAT: 7 users",
                                         "USERS.SUP: 50 bytes; with no conferences and no file areas its records are empty",
                                         "Problem: USERS.SUP: 50 bytes, but its records are empty",
                                         "USERS.IDX: 7 entries, in ascending key order, one entry per user",
                                         "ALIAS.IDX: not used, aliases are disabled"};
  const std::string shared[] = {"Shared name: \"Ann Archer\" belongs to users 1 and 3; a lookup finds user 1",
                                "Shared name: \"Bob Baker\" belongs to users 2 and 5; a lookup finds user 2",
                                "Shared name: \"Cy Cole\" belongs to users 4 and 6; a lookup finds user 4"};
  const std::string problem = "Problem: USERS.SUP: 50 bytes, but its records are empty";
  // No --reindex is suggested here, because the fault is in the supplement and not in an index.
  const std::string summary = "Summary: 1 problem: the board is not consistent";
  // A limit of 1 lists one of the three lines and counts 2 more. A limit of 3 is just enough, so
  // no "Not listed" line may appear. With --quiet these lines are left out as a kind, and then
  // they are not counted either, even with a limit of 0. The two ways of writing the limit, with a
  // space and with an equals sign, are both used.
  const ListingCase cases[] = {
      {{}, with(head, {shared[0], shared[1], shared[2], summary})},
      {{"--quiet"}, {problem, summary}},
      {{"--max-lines", "1"}, with(head, {shared[0], "Not listed: 2 more Shared name lines (--max-lines 1)", summary})},
      {{"--max-lines", "2"}, with(head, {shared[0], shared[1], "Not listed: 1 more Shared name line (--max-lines 2)", summary})},
      {{"--max-lines=3"}, with(head, {shared[0], shared[1], shared[2], summary})},
      {{"--max-lines", "0"}, with(head, {"Not listed: 3 more Shared name lines (--max-lines 0)", summary})},
      {{"--quiet", "--max-lines", "0"}, {problem, summary}},
  };
  for (const ListingCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    std::vector<std::string> args = c.options;
    // The folder goes last, since options after a folder are refused.
    args.push_back(dir.path);
    ProgramResult r = run_boardcheck(args, {dir.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_of(r.output), c.lines);
  }
}

// The preview's --quiet keeps the warnings and the summary; --max-lines N
// keeps the first N Convert, Skip and record Warning lines each. Warnings
// about the board and the lookups after the conversion are never left out,
// and the summary counts every warning.
TEST(BoardCheckPreview, QuietAndMaxLinesLeaveOutWhatTheyAreAskedTo) {
  ScratchDir sf, orv;
  BoardSetup setup = three_users();
  build_board(orv.path, setup);
  // Shortens the supplement from the 66 bytes that three users need to 50. This gives the preview
  // a warning about the board, which the limit must not touch.
  write_file(orv / "MWORK/USERS.SUP", Bytes(50, 0));
  // Two callers named as the board's Cy Cole, people of their own (street
  // address, city and phone number of their own): not converted before.
  auto namesake = [](const std::string& name, const std::string& city) {
    SpitfireUser u = spitfire(name);
    u.text31 = "1 Elm Street";
    u.text62 = city;
    u.text77 = "555-0100";
    return u;
  };
  // Four records to convert and two to skip, mixed so that the order of the lines is tested as
  // well. Records 1, 3, 4 and 5 become users 4, 5, 6 and 7.
  write_spitfire_users(sf.path, {spitfire("DEE DUNN"), spitfire("OLD ONE", 1), namesake("CY COLE", "Leeds"),
                                 spitfire("EVE EAST"), namesake("cy cole", "York"), spitfire("OLD TWO", 1)});
  const std::string board_problem = "Warning: the board already has a problem: USERS.SUP: 50 bytes, but 3 users x 22 bytes make 66";
  // Record 5 has two warnings, one against the board and one against record 3, so there are three
  // record warnings for two records.
  const std::vector<std::string> record_warnings = {
      "Warning: Spitfire record 3 \"Cy Cole\" is already on the board as user 3 \"Cy Cole\"",
      "Warning: Spitfire record 5 \"Cy Cole\" is already on the board as user 3 \"Cy Cole\"",
      "Warning: Spitfire record 5 \"Cy Cole\" has the same name as Spitfire record 3"};
  // Two users share the name, but it is one name that leads astray: a lookup would reach user 5,
  // the first of the new copies, and not user 7.
  const std::string names_shared =
      "Warning: 2 users to convert would share their names with a user already on the board: Spitfire record 3 "
      "\"Cy Cole\" and Spitfire record 5 \"Cy Cole\"; a lookup by name would then reach the new copy for 1 name, "
      "whose callers would log on to an account that is not theirs: \"Cy Cole\" would reach user 5 (Spitfire "
      "record 3), not user 3";
  // One warning about the board, three about records and one about the lookups make 5. The number
  // is the same in the cases below, however many of them are listed.
  const std::string summary = "Summary: 4 users to convert, 2 to skip, 5 warnings";
  // The heading without its line end, as lines_of gives it, and then what is printed before the
  // first record.
  const std::vector<std::string> head = {preview_head(sf, orv).substr(0, preview_head(sf, orv).size() - 1),
                                         "SFUSERS.DAT: 6 records: 4 to convert, 2 to skip", "USERS.DAT: 3 users on the board",
                                         "New users: 4 to 7", board_problem};
  const std::string convert[] = {"Convert: Spitfire record 1 \"DEE DUNN\" as user 4 \"Dee Dunn\"",
                                 "Convert: Spitfire record 3 \"CY COLE\" as user 5 \"Cy Cole\"",
                                 "Convert: Spitfire record 4 \"EVE EAST\" as user 6 \"Eve East\"",
                                 "Convert: Spitfire record 5 \"cy cole\" as user 7 \"Cy Cole\""};
  const std::string skip[] = {"Skip: Spitfire record 2 \"OLD ONE\"", "Skip: Spitfire record 6 \"OLD TWO\""};
  // The limit holds for each kind by itself: with 1, one Convert, one Skip and one record warning
  // remain, and 3, 1 and 2 are counted as left out. These counts come after the lookup warning and
  // before the summary. With --quiet and 0, only the warnings are counted, as the Convert and Skip
  // lines are dropped as kinds.
  const ListingCase cases[] = {
      {{},
       with(head, {convert[0], skip[0], convert[1], record_warnings[0], convert[2], convert[3], record_warnings[1],
                   record_warnings[2], skip[1], names_shared, summary})},
      {{"--quiet"}, {board_problem, record_warnings[0], record_warnings[1], record_warnings[2], names_shared, summary}},
      {{"--max-lines", "1"},
       with(head, {convert[0], skip[0], record_warnings[0], names_shared, "Not listed: 3 more Convert lines (--max-lines 1)",
                   "Not listed: 1 more Skip line (--max-lines 1)",
                   "Not listed: 2 more Warning lines about records (--max-lines 1)", summary})},
      {{"--quiet", "--max-lines", "0"},
       {board_problem, names_shared, "Not listed: 3 more Warning lines about records (--max-lines 0)", summary}},
  };
  for (const ListingCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    std::vector<std::string> args = c.options;
    // The options come before --preview here, so the cases also show that --preview need not be
    // the first word.
    args.insert(args.end(), {"--preview", sf.path, orv.path});
    ProgramResult r = run_boardcheck(args, {sf.path, orv.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_of(r.output), c.lines);
  }
}

// Under --new-only the users on the board already are a kind of their own.
TEST(BoardCheckPreview, MaxLinesCountsTheUsersOnTheBoardAlreadyAsAKindOfTheirOwn) {
  ScratchDir sf, orv;
  build_board(orv.path, three_users());
  write_spitfire_users(sf.path, {spitfire("DEE DUNN"), spitfire("EVE EAST")});
  // Converts the first two users for real, so that they are users 4 and 5 of the board. The file
  // is then written again with a third user added, as if it had grown since.
  ASSERT_EQ(run_program(BRELMOXA_BINARY, {sf.path, orv.path}).status, 0);
  write_spitfire_users(sf.path, {spitfire("DEE DUNN"), spitfire("EVE EAST"), spitfire("FAY FOX")});
  // With a limit of 1, one of the two "On the board" lines is listed and 1 counted. The Convert
  // line is not pushed out by it, and the record already listed does not use up its limit.
  ProgramResult r = run_boardcheck({"--preview", "--new-only", "--max-lines", "1", sf.path, orv.path}, {sf.path, orv.path});
  // Under --new-only a user already on the board is no warning, so the status is 0.
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, preview_head(sf, orv) +
                          "SFUSERS.DAT: 3 records: 1 to convert, 2 on the board already, 0 to skip\n"
                          "USERS.DAT: 5 users on the board\n"
                          "New users: 6 to 6\n"
                          "On the board: Spitfire record 1 \"DEE DUNN\" as user 4 \"Dee Dunn\"\n"
                          "Convert: Spitfire record 3 \"FAY FOX\" as user 6 \"Fay Fox\"\n"
                          "Not listed: 1 more On the board line (--max-lines 1)\n"
                          "Summary: 1 user to convert, 2 on the board already, 0 to skip, no warnings\n");
}

// ---------------------------------------------------------------- foresight

namespace {

// Two names of ten letters that share one CRC-32 key, 0x953CE171, found once
// by a birthday search over random names already in proper case (so that a
// conversion stores them unchanged).
const char* const COLLIDING_NAME_1 = "Uopih Ippvl";
// The second name of the pair. The tests use the two in both roles, as names and as aliases, so a
// change to one of them has to keep the common key.
const char* const COLLIDING_NAME_2 = "Jhsyx Jjssr";

}  // namespace

TEST(BoardCheckPreview, NameKeysThatWouldCollideAreForeseen) {
  // The first case has both names in the file. The two become users 4 and 6 and collide twice, by
  // name and by alias, since a converted user has his name as his alias too. In the second case
  // one text is already the alias of user 1, so the new user takes over a lookup that works today.
  struct Case {
    const char* what;
    std::vector<BoardUser> board;
    std::vector<SpitfireUser> source;
    std::vector<std::string> warnings;  // the lookup warnings, CRC key and all
  } cases[] = {
      {"two new names", three_users().users,
       {spitfire(COLLIDING_NAME_1), spitfire("DEE DUNN"), spitfire(COLLIDING_NAME_2)},
       {"Warning: Spitfire record 1 \"Uopih Ippvl\", user 4 after the conversion, would not be found by its name: its "
        "key 0x953CE171 leads to user 6 \"Jhsyx Jjssr\" (Spitfire record 3); give one of them another name before "
        "converting",
        "Warning: Spitfire record 1 \"Uopih Ippvl\", user 4 after the conversion, would not be found by its alias "
        "\"Uopih Ippvl\": its key 0x953CE171 leads to user 6 \"Jhsyx Jjssr\" (Spitfire record 3); give one of them "
        "another alias before converting"}},
      {"a new name and an old alias", {{"Ann Archer", COLLIDING_NAME_2}, {"Bob Baker", ""}},
       {spitfire(COLLIDING_NAME_1)},
       {"Warning: user 1 \"Ann Archer\" would no longer be found by its alias \"Jhsyx Jjssr\" after the conversion: "
        "its key 0x953CE171 leads to user 3 \"Uopih Ippvl\" (Spitfire record 1); give one of them another alias "
        "before converting"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir sf, orv;
    BoardSetup setup;
    setup.users = c.board;
    build_board(orv.path, setup);
    write_spitfire_users(sf.path, c.source);
    ProgramResult r = run_boardcheck({"--preview", sf.path, orv.path}, {sf.path, orv.path});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lookups;
    // The text searched for is common to "would not be found by its" and "would no longer be found
    // by its", so both forms are kept and other warnings are passed over.
    for (const std::string& w : warnings_of(r))
      if (w.find("be found by its") != std::string::npos) lookups.push_back(w);
    EXPECT_EQ(lookups, c.warnings) << r.output;
    // The result has to be above 0, so that this step cannot pass with no problem to compare.
    EXPECT_GT(expect_problems_foreseen(sf.path, orv.path), 0);
    // A collision is not an index fault: rebuilding the indexes would not mend it.
    ProgramResult check = run_program(BOARDCHECK_BINARY, {orv.path});
    // Looks for the option in the last line, as that is where the check puts its advice to
    // rebuild.
    EXPECT_EQ(last_line(check).find("--reindex"), std::string::npos) << last_line(check);
  }
}

// Two aliases sharing a key, the index holding them in the order that loses
// the first user: a rebuild sorts them the other way round and loses the
// second one instead, so the check must not say that the rebuild mends it.
TEST(BoardCheck, ACollisionThatARebuildOnlyMovesIsNotSaidToBeMended) {
  ScratchDir orv;
  BoardSetup setup;
  setup.users = {{"Ann Archer", COLLIDING_NAME_1}, {"Bob Baker", COLLIDING_NAME_2}};
  build_board(orv.path, setup);
  // Both entries have the same key, so ascending order holds either way. User 2 stands first and
  // is the one a lookup reaches. The list is written as given, without sorting.
  write_file(orv / "MWORK/ALIAS.IDX", index_bytes({{0x953CE171u, 2}, {0x953CE171u, 1}}));

  ProgramResult check = run_program(BOARDCHECK_BINARY, {orv.path});

  EXPECT_EQ(check.status, 1);
  // The start of the line is enough here. The user is shown by his alias, the text that cannot be
  // looked up, and not by his name.
  EXPECT_NE(check.output.find("Problem: user 1 \"Uopih Ippvl\" is not found by its alias"), std::string::npos)
      << check.output;
  EXPECT_EQ(last_line(check), "Summary: 1 problem: the board is not consistent");
}

// Of two users sharing a name, the second has the lookup: the rebuild mends
// that. But where the first holds the text as his alias and the second as his
// name, the lookup answers from USERS.IDX whatever the order of the entries.
TEST(BoardCheck, ANameLeadingPastItsFirstUserIsSaidToBeMendedOnlyWhereTheRebuildMendsIt) {
  // Each case lists its index entries in the order written, its single problem and what follows in
  // the summary, where DIR stands for the board's path. In the first case both entries have the
  // key of "Ann Archer" with user 2 in front, which a sorted rebuild turns round. In the second
  // the index is already as a rebuild would leave it, so no advice may follow.
  struct Case {
    const char* what;
    std::vector<BoardUser> users;
    std::vector<IndexPair> users_idx;  // written in this order
    std::string problem, summary_tail;
  } cases[] = {
      {"two users of one name, the second met first",
       {{"Ann Archer", "annie"}, {"Ann Archer", "ann"}},
       {{0x824FF22Au, 2}, {0x824FF22Au, 1}},
       "Problem: the name \"Ann Archer\" leads a lookup to user 2, not to user 1, the first of that name: a caller "
       "would log on to an account that is not his",
       "; brelmoxa --reindex DIR mends them"},
      {"the first user's alias, the second user's name",
       {{"Bob Baker", "Ann Archer"}, {"Ann Archer", "ann"}},
       {{0x4789E5BEu, 1}, {0x824FF22Au, 2}},
       "Problem: the alias \"Ann Archer\" leads a lookup to user 2, not to user 1, the first of that name: a caller "
       "would log on to an account that is not his",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    BoardSetup setup;
    setup.users = c.users;
    build_board(dir.path, setup);
    // Written as listed, with no sorting: the order of the equal keys is the fault in the first
    // case.
    write_file(dir / "MWORK/USERS.IDX", index_bytes(c.users_idx));
    ProgramResult r = run_boardcheck({dir.path}, {dir.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(problems_of(r), std::vector<std::string>{c.problem}) << r.output;
    std::string tail = c.summary_tail;
    // An empty tail has no DIR to replace, and replace would throw on the position find then
    // returns.
    if (!tail.empty()) tail.replace(tail.find("DIR"), 3, dir.path);
    EXPECT_EQ(last_line(r), "Summary: 1 problem: the board is not consistent" + tail);
  }
}

TEST(BoardCheckPreview, TheBoardsOwnProblemsComeFirst) {
  ScratchDir sf, orv;
  BoardSetup setup = three_users();
  build_board(orv.path, setup);
  // Extra entries for users that are not there, as a board cut back by hand leaves them.
  std::vector<IndexPair> pairs = sorted_pairs(setup.users, false);
  // The key is higher than those of the three users, so the index stays in ascending order. What
  // remains is one entry too many and a record number past the last user, the two warnings
  // expected below.
  pairs.push_back({0xFFFFFFF0u, 7});
  write_file(orv / "MWORK/USERS.IDX", index_bytes(pairs));
  write_spitfire_users(sf.path, {spitfire("DEE DUNN")});
  ProgramResult r = run_boardcheck({"--preview", sf.path, orv.path}, {sf.path, orv.path});
  EXPECT_EQ(r.status, 1);
  std::string mends = " (brelmoxa --reindex " + orv.path + " mends it)";
  EXPECT_EQ(warnings_of(r),
            (std::vector<std::string>{
                "Warning: the board already has a problem: USERS.IDX: 4 entries for 3 users" + mends,
                "Warning: the board already has a problem: USERS.IDX: entry 4 holds record 7, but USERS.DAT has "
                "users 1 to 3" + mends}));

  // Supplement records of users who are not there: the run would write over them.
  ScratchDir sf2, orv2;
  build_board(orv2.path, setup);
  // Four records of 22 bytes make 88 where three users need 66. Unlike the extra index entry
  // above, this leads to a refusal, and the warning about the board has no advice to rebuild after
  // it.
  write_file(orv2 / "MWORK/USERS.SUP", Bytes(4 * 22, 0));
  write_spitfire_users(sf2.path, {spitfire("DEE DUNN")});
  // The second board has directories of its own, so the spoilt index of the first one adds no
  // warnings here.
  r = run_boardcheck({"--preview", sf2.path, orv2.path}, {sf2.path, orv2.path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(warnings_of(r),
            (std::vector<std::string>{
                "Warning: the board already has a problem: USERS.SUP: 88 bytes, but 3 users x 22 bytes make 66",
                "Warning: the conversion would be refused (\"Supplement records past the last user: USERS.SUP\"): "
                "USERS.SUP holds 88 bytes, 4 records of 22 bytes for 3 users"}));
  EXPECT_EQ(last_line(r), "Summary: the conversion would be refused; 1 user in the file, 0 to skip, 2 warnings");
}

TEST(BoardCheckPreview, AnUnfinishedConversionWouldBeRefused) {
  ScratchDir sf, orv;
  build_board(orv.path, three_users());
  write_file(orv / "MWORK/BRELMOXA.JNL", bytes_of("left by a run that died"));
  write_spitfire_users(sf.path, {spitfire("DEE DUNN")});
  ProgramResult r = run_boardcheck({"--preview", sf.path, orv.path}, {sf.path, orv.path});
  // Status 1 and not 2: the board can still be read, and the preview goes on to list what the file
  // holds.
  EXPECT_EQ(r.status, 1);
  // What the undo will do comes first; a refused run numbers no new users.
  EXPECT_EQ(r.output, preview_head(sf, orv) +
                          "Unfinished: the board has an unfinished conversion; brelmoxa --undo " + orv.path +
                          " puts the board back as it was before it, or completes it where a user of another program "
                          "follows the run's users\n"
                          "SFUSERS.DAT: 1 record: 1 to convert, 0 to skip\n"
                          "USERS.DAT: 3 users on the board\n"
                          "Warning: the conversion would be refused (the board has an unfinished conversion): run "
                          "brelmoxa --undo " + orv.path + " first\n"
                          "Convert: Spitfire record 1 \"DEE DUNN\" as user 4 \"Dee Dunn\"\n"
                          "Summary: the conversion would be refused, the board has an unfinished conversion; 1 user "
                          "in the file, 0 to skip, 1 warning\n");
}
