// The program as an operator runs it: banner, usage, exit statuses, and whole
// runs on built boards.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <map>

#include "boardlib/dataset.h"
#include "tests/support/board_builder.h"
#include "tests/support/converter_runs.h"

namespace fs = std::filesystem;

namespace {

// Compared as one string right after BANNER, so spacing, line breaks and the closing blank line
// all have to match exactly.
const std::string USAGE =
    "Use As:\n\n"
    "    BRELMOXA spitfiredir orvaledir\n\n"
    "Where:\n\n"
    "spitfiredir   is the Spitfire BBS's main directory\n"
    "orvaledir     is the Orvale BBS's main directory\n\n";

// Gives the spelling the "Unable to open" message uses for the source directory. Each char goes
// through unsigned char because toupper is undefined for negative values, which bytes above 127 in
// a path may be.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

TEST(Run, UsageWithTooFewArgumentsTouchesNoFile) {
  ScratchDir sf, orv;
  write_spitfire_users(sf.path, {live_user("JOHN SMITH")});
  build_board(orv.path, BoardSetup{});
  std::map<std::string, Bytes> before_sf = read_tree(sf.path), before_orv = read_tree(orv.path);
  // No argument, then the Spitfire directory alone, then the Orvale directory alone: one directory
  // gets the same answer as none. Each run starts inside the board's directory, so a file dropped
  // in the current directory would show up in the tree comparison.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {sf.path}, {orv.path}}) {
    ProgramResult r = run_program(BRELMOXA_BINARY, args, orv.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, BANNER + USAGE);
    EXPECT_EQ(read_tree(sf.path), before_sf);
    EXPECT_EQ(read_tree(orv.path), before_orv);
  }
}

TEST(Run, ConvertsThreeUsersOntoAnEmptyBoard) {
  ScratchDir sf, orv;
  build_board(orv.path, BoardSetup{});
  std::vector<SpitfireUser> users(3);
  users[0].name = "JOHN SMITH";
  // The double space, apostrophe and hyphen pin down the capitals: a letter after a space is
  // raised, while one after an apostrophe or hyphen is not, giving "Mary  O'neil-jones" with both
  // spaces kept.
  users[1].name = "mary  o'neil-jones";
  users[2].name = "Skipped One";
  users[2].skip = 1;
  write_spitfire_users(sf.path, users);
  ProgramResult r = run_program(BRELMOXA_BINARY, {sf.path, orv.path});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, BANNER + "Converted: John Smith\nConverted: Mary  O'neil-jones\n" + INDEX_LINES);
  Bytes dat = read_file(orv / "MWORK/USERS.DAT");
  // Two records of 256 bytes; the skipped third user adds none. The size is asserted, not just
  // expected, because the next check reads inside the buffer.
  ASSERT_EQ(dat.size(), 512u);
  // The alias starts at byte 200 of a record and keeps the source's own spelling, where the name
  // is recapitalised. The text is read up to its zero byte.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&dat[200])), "JOHN SMITH");
  // Each pair is the name, then the alias. The flag given to sorted_pairs chooses which of the two
  // the expected index is keyed on: false for USERS.IDX, true for ALIAS.IDX.
  std::vector<BoardUser> expected = {{"John Smith", "JOHN SMITH"}, {"Mary  O'neil-jones", "mary  o'neil-jones"}};
  EXPECT_EQ(read_index_pairs(read_file(orv / "MWORK/USERS.IDX")), sorted_pairs(expected, false));
  EXPECT_EQ(read_index_pairs(read_file(orv / "MWORK/ALIAS.IDX")), sorted_pairs(expected, true));
}

// ---------------------------------------------------------------- directories as given

TEST(Run, ATrailingBackslashLeadsToTheSameFiles) {
  std::vector<SpitfireUser> users = {live_user("ANN ABLE"), live_user("BOB BAKER")};
  BoardSetup setup;
  setup.conferences = 1;
  setup.users = {{"Old User", "OLDIE"}};
  std::map<std::string, Bytes> results[4];
  std::string outputs[4];
  // The two suffix arrays are read together by run number: run 0 is plain and serves as the
  // reference, run 1 ends the board in a backslash, run 2 ends the source in one, and run 3 ends
  // the board in a slash.
  const char* board_suffix[4] = {"", "\\", "", "/"};
  const char* source_suffix[4] = {"", "", "\\", ""};
  for (int i = 0; i < 4; ++i) {
    // Each run needs a fresh pair, since a conversion appends to the board and a second one on the
    // same files would give a longer result.
    ScratchDir sf, orv;
    write_spitfire_users(sf.path, users);
    build_board(orv.path, setup);
    ProgramResult r = run_program(BRELMOXA_BINARY, {sf.path + source_suffix[i], orv.path + board_suffix[i]});
    EXPECT_EQ(r.status, 0) << r.output;
    outputs[i] = r.output;
    results[i] = read_tree(orv.path);
  }
  // One user already on the board plus two converted make 3 records, 768 bytes. Without this
  // check, four runs that all did nothing would still compare equal.
  EXPECT_EQ(results[0]["MWORK/USERS.DAT"].size(), 3u * 256);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(outputs[i], outputs[0]) << i;
    EXPECT_EQ(results[i], results[0]) << i;
  }
}

TEST(Run, RelativeDirectoriesAreTakenFromTheCurrentDirectory) {
  ScratchDir here;
  write_spitfire_users(here / "spitfire", {live_user("ANN ABLE")});
  build_board(here / "orvale", BoardSetup{});
  // The third argument is the directory the program starts in, and the two bare names resolve only
  // from there.
  ProgramResult r = run_program(BRELMOXA_BINARY, {"spitfire", "orvale"}, here.path);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, BANNER + "Converted: Ann Able\n" + INDEX_LINES);
  EXPECT_EQ(read_file(here / "orvale/MWORK/USERS.DAT").size(), 256u);
  EXPECT_EQ(read_index_pairs(read_file(here / "orvale/MWORK/USERS.IDX")).size(), 1u);
}

TEST(Run, DirectoriesLongerThanTheHostTakesAreRefusedBeforeAnyFile) {
  ScratchDir sf, orv;
  write_spitfire_users(sf.path, {live_user("ANN ABLE")});
  build_board(orv.path, BoardSetup{});
  std::map<std::string, Bytes> before = read_tree(orv.path);
  // Repeated slashes add length without naming another place, so the length is the one thing wrong
  // with the argument. The 5000 has to stay above MAX_DIRECTORY_LENGTH for the refusal to happen.
  const std::string too_long = orv.path + std::string(5000, '/');  // the same directory, spelt too long
  const std::string limit = std::to_string(MAX_DIRECTORY_LENGTH);
  struct Case {
    std::vector<std::string> args;
    std::string errors;
  };
  // Each case lengthens one argument and leaves the other good, so the error has to name the right
  // directory. The lengths are computed because the scratch path's own length is not fixed.
  const Case cases[] = {
      {{sf.path, too_long},
       "brelmoxa: the Orvale directory is " + std::to_string(too_long.size()) + " characters long; at most " + limit +
           " are taken\n"},
      {{sf.path + std::string(5000, '/'), orv.path},
       "brelmoxa: the Spitfire directory is " + std::to_string(sf.path.size() + 5000) +
           " characters long; at most " + limit + " are taken\n"},
  };
  for (const Case& c : cases) {
    ProgramResult r = run_program(BRELMOXA_BINARY, c.args);
    EXPECT_EQ(r.status, 1);
    // Standard output carries only the short message; which directory it was, its length and the
    // limit go to standard error.
    EXPECT_EQ(r.output, BANNER + "Directory name too long\n");
    EXPECT_EQ(r.errors, c.errors);
    EXPECT_EQ(read_tree(orv.path), before);
  }
}

// ---------------------------------------------------------------- the source file

TEST(Run, AStrayTailAfterTheLastRecordIsNoRecord) {
  ScratchDir sf, orv;
  build_board(orv.path, BoardSetup{});
  std::vector<Bytes> records = {spitfire_record(live_user("ANN ABLE")), spitfire_record(live_user("BOB BAKER"))};
  write_spitfire_file(sf.path, records);
  Bytes file = read_file(sf / "WORK/SFUSERS.DAT");
  // Two records of 315 bytes. This confirms the file ends on a record boundary before the tail is
  // added.
  ASSERT_EQ(file.size(), 630u);
  Bytes stray = spitfire_record(live_user("CY COLE"));  // the start of a third record
  // The file grows to 730 bytes: two whole records and 100 bytes over. The tail begins like a live
  // user, so reading it as a record would probably show up as a third "Converted" line.
  file.insert(file.end(), stray.begin(), stray.begin() + 100);
  write_file(sf / "WORK/SFUSERS.DAT", file);
  ProgramResult r = run_program(BRELMOXA_BINARY, {sf.path, orv.path});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, BANNER + "Converted: Ann Able\nConverted: Bob Baker\n" + INDEX_LINES);
  EXPECT_EQ(read_file(orv / "MWORK/USERS.DAT").size(), 512u);
}

TEST(Run, SkippedRecordsConvertNothingYetTheIndexesAreRewritten) {
  ScratchDir sf, orv;
  BoardSetup setup;
  setup.users = {{"Ann Able", "Annie"}, {"Bob Baker", ""}, {"Cy Cole", "CC"}};
  build_board(orv.path, setup);
  // Indexes longer than the user file: a rewrite leaves one entry per user.
  std::vector<IndexPair> names = sorted_pairs(setup.users, false), aliases = sorted_pairs(setup.users, true);
  std::vector<IndexPair> long_names = names, long_aliases = aliases;
  // The highest possible key keeps the list in order, and record 9 is beyond the board's 3 users.
  // With 6 bytes an entry, each index is 24 bytes long and has to shrink to 18, so writing over
  // the old file without cutting it would leave this entry behind.
  long_names.push_back({0xFFFFFFFFu, 9});
  long_aliases.push_back({0xFFFFFFFFu, 9});
  write_file(orv / "MWORK/USERS.IDX", index_bytes(long_names));
  write_file(orv / "MWORK/ALIAS.IDX", index_bytes(long_aliases));
  Bytes users_before = read_file(orv / "MWORK/USERS.DAT");
  std::vector<SpitfireUser> skipped = {live_user("DAN DOE"), live_user("EVE ELM"), live_user("FAY FOX")};
  // Any nonzero byte marks a record as skipped, not just 1. 0x80 has its lowest bit clear and 0xFF
  // has every bit set, so a test for the value 1 or for the low bit alone would convert at least
  // one of these users.
  skipped[0].skip = 1;
  skipped[1].skip = 0xFF;
  skipped[2].skip = 0x80;
  write_spitfire_users(sf.path, skipped);
  ProgramResult r = run_program(BRELMOXA_BINARY, {sf.path, orv.path});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, BANNER + INDEX_LINES);
  EXPECT_EQ(read_file(orv / "MWORK/USERS.DAT"), users_before);
  EXPECT_EQ(read_file(orv / "MWORK/USERS.SUP").size(), 0u);
  EXPECT_EQ(read_index_pairs(read_file(orv / "MWORK/USERS.IDX")), names);
  EXPECT_EQ(read_index_pairs(read_file(orv / "MWORK/ALIAS.IDX")), aliases);
}

TEST(Run, ASourceShorterThanOneRecordHasNone) {
  ScratchDir sf, orv;
  build_board(orv.path, BoardSetup{});
  make_dir(sf / "WORK");
  // One byte less than a 315-byte record. The run still succeeds and still reports both indexes,
  // though there is no user to put in them.
  write_file(sf / "WORK/SFUSERS.DAT", Bytes(314, 0));
  ProgramResult r = run_program(BRELMOXA_BINARY, {sf.path, orv.path});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, BANNER + INDEX_LINES);
  EXPECT_EQ(read_file(orv / "MWORK/USERS.DAT").size(), 0u);
}

TEST(Run, AMissingSourceFileIsNamedInFullUpperCase) {
  ScratchDir sf, orv;
  make_dir(sf / "WORK");
  // The lower-case folder name has to be used as found: the listing below shows the new files in
  // "mwork", with no second "MWORK" beside it.
  make_dir(orv / "mwork");
  write_file(orv / "SYSDAT1.DAT", sysdat1_bytes(true));
  // Both passes share one board, so the second meets the empty files the first left and has to end
  // the same way.
  for (const std::string& source : {sf.path, sf.path + "\\"}) {
    ProgramResult r = run_program(BRELMOXA_BINARY, {source, orv.path});
    EXPECT_EQ(r.status, 1);
    // The typed directory is not tidied in the message: with the trailing backslash, two
    // backslashes stand before WORK.
    EXPECT_EQ(r.output, BANNER + "Unable to open: " + upper(source) + "\\WORK\\SFUSERS.DAT\n");
  }
  // The board was opened first, so its numbered files are there, all empty.
  EXPECT_EQ(list_files(orv.path), (std::vector<std::string>{"SYSDAT1.DAT", "mwork/FAREA.DAT", "mwork/MCONF.DAT",
                                                           "mwork/USERS.DAT", "mwork/USERS.SUP"}));
  EXPECT_EQ(read_file(orv / "mwork/USERS.DAT").size(), 0u);
  // The WORK folder is still there; list_files names files only, so an empty list means no source
  // file was created.
  EXPECT_TRUE(list_files(sf.path).empty());
}

TEST(Run, TheSourceIsFoundWhateverTheCaseOfItsNames) {
  ScratchDir sf, orv;
  build_board(orv.path, BoardSetup{});
  make_dir(sf / "work");
  write_file(sf / "work/sfusers.dat", spitfire_record(live_user("ANN ABLE")));
  ProgramResult r = run_program(BRELMOXA_BINARY, {sf.path, orv.path});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, BANNER + "Converted: Ann Able\n" + INDEX_LINES);
}

// ---------------------------------------------------------------- bad boards

// The message on standard output stays bare; standard error says what the
// board holds that made it, with the counts. A missing index is not created.
TEST(Run, ABadBoardEndsWithItsBareMessageBeforeTheSourceIsRead) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> damage;  // applied to a sound 3-user board
    std::string message;
    std::vector<std::string> after;  // the board's files afterwards
    std::string errors;              // after "brelmoxa: ", with DIR for the board's directory
  };
  const std::vector<std::string> ALL = {"MWORK/ALIAS.IDX", "MWORK/FAREA.DAT", "MWORK/MCONF.DAT", "MWORK/USERS.DAT",
                                        "MWORK/USERS.IDX", "MWORK/USERS.SUP", "SYSDAT1.DAT"};
  // Gives the expected listing for a board that lost one file, which also proves that the run did
  // not create that file again. The order of ALL matters, because the listings are compared
  // element by element.
  auto all_but = [&](const std::string& gone) {
    std::vector<std::string> rest;
    for (const std::string& f : ALL)
      if (f != gone) rest.push_back(f);
    return rest;
  };
  // A short or missing index is mended by the rebuild, and the line says so.
  const std::string REINDEX = "brelmoxa --reindex DIR rebuilds both indexes from USERS.DAT";
  // The sizes sit just past each limit. 6554 conferences at 10 bytes and 1 file area at 2 make
  // 65542, over 65535; 32768 users are one over 32767. An index for 3 users needs 18 bytes: 12
  // hold two entries, and 17 hold two with 5 bytes over, which do not count as a third.
  const std::vector<Case> cases = {
      {"missing SYSDAT1.DAT", [](const std::string& d) { fs::remove(d + "/SYSDAT1.DAT"); },
       "Unable to open: SYSDAT1.DAT", all_but("SYSDAT1.DAT"), "DIR/SYSDAT1.DAT: *\n"},
      {"short SYSDAT1.DAT", [](const std::string& d) { fs::resize_file(d + "/SYSDAT1.DAT", 200); },
       "Disk read error: SYSDAT1.DAT", ALL, "DIR/SYSDAT1.DAT: 200 bytes long; the record at byte 0 takes 256\n"},
      {"empty SYSDAT1.DAT", [](const std::string& d) { fs::resize_file(d + "/SYSDAT1.DAT", 0); },
       "Disk read error: SYSDAT1.DAT", ALL, "DIR/SYSDAT1.DAT: 0 bytes long; the record at byte 0 takes 256\n"},
      {"missing MWORK", [](const std::string& d) { fs::remove_all(d + "/MWORK"); },
       "Unable to open: MCONF.DAT", {"SYSDAT1.DAT"},
       "DIR/MWORK/MCONF.DAT: *\n"},
      {"too many conferences", [](const std::string& d) { fs::resize_file(d + "/MWORK/MCONF.DAT", 6554 * 256); },
       "Too many conferences and file areas: USERS.SUP", ALL,
       "MCONF.DAT holds 6554 conferences and FAREA.DAT 1 file areas: a supplement record of 65542 bytes, more "
       "than 65535\n"},
      {"too many users", [](const std::string& d) { fs::resize_file(d + "/MWORK/USERS.DAT", 32768 * 256); },
       "Too many users: USERS.DAT", ALL, "USERS.DAT holds 32768 users, more than the 32767 a board can number\n"},
      {"missing USERS.IDX", [](const std::string& d) { fs::remove(d + "/MWORK/USERS.IDX"); },
       "Disk read error: USERS.IDX", all_but("MWORK/USERS.IDX"),
       "DIR/MWORK/USERS.IDX: no such file, and USERS.DAT holds 3 users; " + REINDEX + "\n"},
      {"short USERS.IDX", [](const std::string& d) { fs::resize_file(d + "/MWORK/USERS.IDX", 12); },
       "Disk read error: USERS.IDX", ALL,
       "DIR/MWORK/USERS.IDX: 2 whole entries (12 bytes) for the 3 users of USERS.DAT; " + REINDEX + "\n"},
      {"missing ALIAS.IDX", [](const std::string& d) { fs::remove(d + "/MWORK/ALIAS.IDX"); },
       "Disk read error: ALIAS.IDX", all_but("MWORK/ALIAS.IDX"),
       "DIR/MWORK/ALIAS.IDX: no such file, and USERS.DAT holds 3 users; " + REINDEX + "\n"},
      {"short ALIAS.IDX", [](const std::string& d) { fs::resize_file(d + "/MWORK/ALIAS.IDX", 17); },
       "Disk read error: ALIAS.IDX", ALL,
       "DIR/MWORK/ALIAS.IDX: 2 whole entries (17 bytes) for the 3 users of USERS.DAT; " + REINDEX + "\n"},
  };
  BoardSetup setup;
  setup.conferences = 2;
  setup.file_areas = 1;
  setup.users = {{"Ann Able", "Annie"}, {"Bob Baker", ""}, {"Cy Cole", "CC"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir sf, orv;
    write_spitfire_users(sf.path, {live_user("NEW USER")});
    build_board(orv.path, setup);
    c.damage(orv.path);
    // Taken after the damage, so the run is held to leaving the damaged board as it found it, not
    // the sound one.
    std::map<std::string, Bytes> before = read_tree(orv.path);
    ProgramResult r = run_program(BRELMOXA_BINARY, {sf.path, orv.path});
    EXPECT_EQ(r.status, 1);
    // These messages end without a line break, unlike the one for a missing source file.
    EXPECT_EQ(r.output, BANNER + c.message);
    const std::string prefix = "brelmoxa: ";
    // Expected errors come in two shapes: those starting with DIR begin with a host path and are
    // checked in pieces, while the others name files without a path and are compared whole.
    if (c.errors.rfind("DIR", 0) == 0) {
      // The host path as the host writes it (its separators differ), ending
      // in the file, then what the program says of it, the board's directory
      // as typed; "*" stands for the host's reason in the host's words.
      std::string file = c.errors.substr(4, c.errors.find(':') - 4);
      std::string said = c.errors.substr(c.errors.find(':'));
      // Fills in the directory inside the --reindex hint, the one place where DIR can follow the
      // colon.
      if (said.find("DIR") != std::string::npos) said.replace(said.find("DIR"), 3, orv.path);
      EXPECT_EQ(r.errors.rfind(prefix + orv.path, 0), 0u) << r.errors;
      // The search starts beyond the program's prefix and the board's directory, so a colon in
      // either is not taken for the one that ends the path.
      std::string rest = r.errors.substr(r.errors.find(':', prefix.size() + orv.path.size()));
      EXPECT_NE(r.errors.find(file.substr(file.rfind('/') + 1)), std::string::npos) << r.errors;
      if (said != ": *\n") {
        EXPECT_EQ(rest, said);
      }
    } else {
      EXPECT_EQ(r.errors, prefix + c.errors);
    }
    EXPECT_EQ(list_files(orv.path), c.after);
    for (const auto& [name, content] : read_tree(orv.path)) {
      if (before.count(name)) EXPECT_EQ(content, before[name]) << name << " is left as it was";
      else EXPECT_TRUE(content.empty()) << name << " is created empty";
    }
    // USERS.DAT in the earlier snapshot tells whether the folder existed before the run; only the
    // "missing MWORK" case lacks it.
    EXPECT_EQ(fs::exists(orv / "MWORK"), before.count("MWORK/USERS.DAT") > 0) << "MWORK is never created";
  }
}

TEST(Run, AConversionThatWouldOverflowTheUserFileIsRefusedBeforeAnyWrite) {
  ScratchDir sf, orv;
  build_board(orv.path, BoardSetup{});
  fs::resize_file(orv / "MWORK/USERS.DAT", 32766 * 256);
  // At 6 bytes an entry, both indexes cover all 32766 users, so the run is not stopped earlier for
  // a short index and the user count is what refuses it.
  fs::resize_file(orv / "MWORK/USERS.IDX", 32766 * 6);
  fs::resize_file(orv / "MWORK/ALIAS.IDX", 32766 * 6);
  // The board has room for one more user, but two are live: 32766 + 2 = 32768, over 32767. Ann
  // alone would fit, so the unchanged sizes below show that the total is checked before the first
  // record is written.
  std::vector<SpitfireUser> users = {live_user("ANN ABLE"), live_user("SKIPPED"), live_user("BOB BAKER")};
  users[1].skip = 1;
  write_spitfire_users(sf.path, users);
  ProgramResult r = run_program(BRELMOXA_BINARY, {sf.path, orv.path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, BANNER + "Too many users: USERS.DAT");
  EXPECT_EQ(fs::file_size(orv / "MWORK/USERS.DAT"), 32766u * 256);
  EXPECT_EQ(fs::file_size(orv / "MWORK/USERS.SUP"), 0u);
  EXPECT_EQ(fs::file_size(orv / "MWORK/USERS.IDX"), 32766u * 6);
}
