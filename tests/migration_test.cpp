// A board moved while Spitfire still takes callers: the file converted once,
// grown since, converted again with --new-only. Each row is a board and a
// file as the operator meets them; the plain run, the --new-only run and
// both previews are held to what they print, their status and the board's
// bytes. What --new-only leaves is the board a plain run of the new callers
// alone leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "boardlib/index.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/converted_before_pairs.h"
#include "tests/support/converter_runs.h"
#include "tests/support/report_lines.h"

namespace {

std::vector<SpitfireUser> with(std::vector<SpitfireUser> users, const std::vector<SpitfireUser>& more) {
  users.insert(users.end(), more.begin(), more.end());
  return users;
}

SpitfireUser caller(int i) { return spitfire_callers(i).back(); }

std::string name_of(const SpitfireUser& u) { return user_name_text(converted_record(u).data()); }

std::vector<std::string> names_of(const std::vector<SpitfireUser>& users) {
  std::vector<std::string> names;
  for (const SpitfireUser& u : users) names.push_back(name_of(u));
  return names;
}

std::string users_converted(size_t count, int first) {
  if (count == 0) return "";
  std::string numbers = count == 1 ? "1 user converted, as user " + std::to_string(first)
                                   : std::to_string(count) + " users converted, as users " + std::to_string(first) +
                                         " to " + std::to_string(first + static_cast<int>(count) - 1);
  return "brelmoxa: " + numbers + "; USERS.IDX and ALIAS.IDX saved\n";
}

struct MigrationRow {
  const char* what;
  std::function<void(const std::string& sf, const std::string& orv)> lay_out;
  // The callers --new-only converts, in the file's order, and the first
  // number they get.
  std::vector<SpitfireUser> new_users;
  int first_number;
  // The plain run's refusal after "converted onto this board before: "; empty
  // where it converts as always.
  std::string refusal;
  // --new-only's standard error before its last line.
  std::string new_only_errors;
  // New callers who share a name with another board user: each a warning of
  // the --new-only preview.
  int namesakes = 0;
};

const std::string LEFT = "brelmoxa: 4 of the 5 users of SFUSERS.DAT are on the board already (users 4 to 7) and are "
                         "left as they are; 1 is new\n";
const std::string ONE_NEW_OF_FIVE =
    "4 of its 5 users are on the board already (users 4 to 7), 1 is new: brelmoxa --new-only {sf} {orv} converts "
    "that one alone; brelmoxa --again {sf} {orv} would convert all 5, those 4 a second time";
const std::string ONE_NEW_OF_FOUR =
    "3 of its 4 users are on the board already (users 4, 5 and 7), 1 is new: brelmoxa --new-only {sf} {orv} "
    "converts that one alone; brelmoxa --again {sf} {orv} would convert all 4, those 3 a second time";
const std::string THREE_LEFT = "brelmoxa: 3 of the 4 users of SFUSERS.DAT are on the board already (users 4, 5 and "
                               "7) and are left as they are; 1 is new\n";

// Board users 1 to 9, three of them with names of the file's callers (1, 4
// and 5), each with a handle of his own.
void strangers_sharing_three_names(const std::string& orv) {
  BoardSetup setup;
  setup.conferences = 2;
  setup.file_areas = 1;
  for (const char* name : {"Ann Archer", "User 0005", "Bob Baker", "Cy Cole", "User 0001", "Dee Dunn", "Eve East",
                           "User 0004", "Fay Fox"})
    setup.users.push_back({name, std::string("HANDLE OF ") + name});
  build_board(orv, setup);
}

std::vector<MigrationRow> rows() {
  return {
      {"grown by one caller",
       [](const std::string& sf, const std::string& orv) {
         converted_once(orv);
         write_spitfire_users(sf, spitfire_callers(6, {3}));
       },
       {caller(6)}, 8, ONE_NEW_OF_FIVE, LEFT},
      {"grown by three callers",
       [](const std::string& sf, const std::string& orv) {
         converted_once(orv);
         write_spitfire_users(sf, spitfire_callers(8, {3}));
       },
       {caller(6), caller(7), caller(8)}, 8,
       "4 of its 7 users are on the board already (users 4 to 7), 3 are new: brelmoxa --new-only {sf} {orv} converts "
       "those 3 alone; brelmoxa --again {sf} {orv} would convert all 7, those 4 a second time",
       "brelmoxa: 4 of the 7 users of SFUSERS.DAT are on the board already (users 4 to 7) and are left as they are; 3 "
       "are new\n"},
      {"grown after board users logged on, changed their passwords or were mended, and a caller was deleted",
       [](const std::string& sf, const std::string& orv) {
         converted_once(orv);
         change_user_byte(orv, 4, 47, 'X');   // the operator mends a street address
         change_user_byte(orv, 5, 181, 99);   // a logon
         change_user_byte(orv, 5, 91, '9');   // and its date
         change_user_byte(orv, 7, 78, 'x');   // a new password
         write_spitfire_users(sf, spitfire_callers(6, {3, 4}));
       },
       {caller(6)}, 8, ONE_NEW_OF_FOUR, THREE_LEFT},
      {"grown after the deleted callers' records were packed away",
       [](const std::string& sf, const std::string& orv) {
         converted_once(orv);
         write_spitfire_users(sf, {caller(1), caller(2), caller(5), caller(6)});
       },
       {caller(6)}, 8, ONE_NEW_OF_FOUR, THREE_LEFT},
      {"a deleted caller's record taken by a new caller",
       [](const std::string& sf, const std::string& orv) {
         converted_once(orv);
         write_spitfire_users(sf, {caller(1), caller(2), skipped("USER 0003"), newcomer("NEW CALLER"), caller(5)});
       },
       {newcomer("NEW CALLER")}, 8, ONE_NEW_OF_FOUR, THREE_LEFT},
      {"grown by a namesake of an old caller",
       [](const std::string& sf, const std::string& orv) {
         converted_once(orv);
         write_spitfire_users(sf, with(first_file(), {newcomer("USER 0002")}));
       },
       {newcomer("USER 0002")}, 8, ONE_NEW_OF_FIVE,
       LEFT + "brelmoxa: 1 user to convert has the name of a board user who is another person by alias, street "
              "address, city and phone number, and is converted as a user of his own: Spitfire record 6 \"User "
              "0002\" (user 5)\n",
       1},
      {"nothing new",
       [](const std::string& sf, const std::string& orv) {
         converted_once(orv);
         write_spitfire_users(sf, first_file());
       },
       {}, 0,
       "each of its 4 users is on the board already (users 4 to 7); none is new, and brelmoxa --again {sf} {orv} "
       "would append them all a second time",
       "brelmoxa: each of the 4 users of SFUSERS.DAT is on the board already (users 4 to 7); nothing was changed\n"},
      {"converted twice with --again before, then grown",
       [](const std::string& sf, const std::string& orv) {
         converted_once(orv);
         convert_onto(orv, first_file(), true);
         write_spitfire_users(sf, spitfire_callers(6, {3}));
       },
       {caller(6)}, 12, ONE_NEW_OF_FIVE, LEFT},
      {"two unrelated boards sharing three names at random places",
       [](const std::string& sf, const std::string& orv) {
         strangers_sharing_three_names(orv);
         write_spitfire_users(sf, first_file());
       },
       {caller(1), caller(2), caller(4), caller(5)}, 10, "",
       "brelmoxa: no user of SFUSERS.DAT is on the board already; 4 are new\n"
       "brelmoxa: 3 users to convert have the name of a board user who is another person by alias, street address, "
       "city and phone number, and are converted as users of their own: Spitfire record 1 \"User 0001\" (user 5), "
       "Spitfire record 4 \"User 0004\" (user 8) and Spitfire record 5 \"User 0005\" (user 2)\n",
       3},
      {"the file's first names at the numbers a conversion would give them",
       [](const std::string& sf, const std::string& orv) {
         three_old_users(orv);
         register_on_board(orv, user_record_bytes({"User 0001", "FIRST HANDLE"}));
         register_on_board(orv, user_record_bytes({"User 0002", "SECOND HANDLE"}));
         write_spitfire_users(sf, first_file());
       },
       {caller(1), caller(2), caller(4), caller(5)}, 6, "",
       "brelmoxa: no user of SFUSERS.DAT is on the board already; 4 are new\n"
       "brelmoxa: 2 users to convert have the name of a board user who is another person by alias, street address, "
       "city and phone number, and are converted as users of their own: Spitfire record 1 \"User 0001\" (user 4) and "
       "Spitfire record 2 \"User 0002\" (user 5)\n",
       2},
  };
}

// The preview's lines about records, as the run's report gives them:
// "3,8" for a user converted, "3,already user 8" for one left as he is.
std::vector<std::string> previewed_records(const std::string& output) {
  std::vector<std::string> records;
  for (const std::string& line : lines_of(output)) {
    for (const char* head : {"Convert: Spitfire record ", "On the board: Spitfire record "}) {
      if (line.rfind(head, 0) != 0) continue;
      std::string number = line.substr(line.find(" as user ") + 9);
      number = number.substr(0, number.find(' '));
      records.push_back(line.substr(strlen(head), line.find(' ', strlen(head)) - strlen(head)) + "," +
                        (head[0] == 'O' ? "already user " + number : number));
    }
  }
  return records;
}

std::vector<std::string> reported_records(const std::string& report) {
  std::vector<std::string> records;
  for (const std::string& line : lines_of(report)) {
    if (line.rfind("spitfire_record,", 0) == 0) continue;
    std::string first_two = line.substr(0, line.find(",\"", line.find(',') + 2));
    first_two.erase(std::remove(first_two.begin(), first_two.end(), '"'), first_two.end());
    records.push_back(first_two);
  }
  return records;
}

}  // namespace

TEST(Migration, AGrownFileAsTheOperatorMeetsIt) {
  for (const MigrationRow& row : rows()) {
    SCOPED_TRACE(row.what);
    std::string new_only_lines = row.new_users.empty() ? "" : converted_lines(names_of(row.new_users)) + INDEX_LINES;

    // The plain run: refused before any change, or converting as always.
    {
      PlainRun r;
      preview_and_convert(r, row.lay_out);
      if (row.refusal.empty()) {
        EXPECT_EQ(r.run.status, 0);
        EXPECT_EQ(r.run.output, BANNER + new_only_lines);
        EXPECT_EQ(r.run.errors, users_converted(row.new_users.size(), row.first_number));
        EXPECT_TRUE(lines_beginning(r.preview.output, "Warning: the conversion would be refused").empty())
            << r.preview.output;
      } else {
        expect_refused_as_converted(r, row.refusal);
        std::vector<std::string> notes = lines_beginning(r.preview.output, "Note: brelmoxa --new-only");
        if (row.new_users.empty()) {
          EXPECT_TRUE(notes.empty()) << r.preview.output;
        } else {
          int last = row.first_number + static_cast<int>(row.new_users.size()) - 1;
          std::string numbers = row.new_users.size() == 1 ? "1 user, as user " + std::to_string(last)
                                                          : std::to_string(row.new_users.size()) + " users, as users " +
                                                                std::to_string(row.first_number) + " to " +
                                                                std::to_string(last);
          EXPECT_EQ(notes, std::vector<std::string>{"Note: brelmoxa --new-only " + r.sf.path + " " + r.orv.path +
                                                    " would convert " + numbers +
                                                    " (boardcheck --preview --new-only shows that run)"});
        }
      }
    }

    // --new-only, its preview and its report; and the oracle, a plain run of
    // the new callers alone on the same board.
    ScratchDir sf, orv, oracle_sf, oracle, reports;
    row.lay_out(sf.path, orv.path);
    row.lay_out(oracle_sf.path, oracle.path);
    if (!row.new_users.empty()) convert_onto(oracle.path, row.new_users);
    age_files(orv.path);
    auto before = snapshot_files(orv.path);
    ProgramResult preview = run_program(BOARDCHECK_BINARY, {"--preview", "--new-only", sf.path, orv.path});
    std::string report = reports / "moved.csv";
    ProgramResult run = run_program(BRELMOXA_BINARY, {"--new-only", "--report", report, sf.path, orv.path});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, with_directories(row.new_only_errors, sf.path, orv.path) +
                              users_converted(row.new_users.size(), row.first_number));
    EXPECT_EQ(read_tree(orv / "MWORK"), read_tree(oracle / "MWORK"));
    if (row.new_users.empty()) {
      EXPECT_EQ(run.output, BANNER + "Nothing to convert: " + orv.path + " holds every user of SFUSERS.DAT already\n");
      EXPECT_EQ(snapshot_files(orv.path), before) << "nothing written, no journal";
    } else {
      EXPECT_EQ(run.output, BANNER + new_only_lines);
    }
    std::vector<std::string> warnings = warnings_of(preview);
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [](const std::string& w) { return w.find(" has the name of user ") != std::string::npos; }),
              row.namesakes)
        << preview.output;
    EXPECT_TRUE(lines_beginning(preview.output, "Warning: the conversion would be refused").empty()) << preview.output;
    Bytes listed = read_file(report);
    EXPECT_EQ(previewed_records(preview.output), reported_records(std::string(listed.begin(), listed.end())))
        << preview.output;
  }
}

// The report of a --new-only run lists every live user in the file's order:
// those converted as the report always did, those left as they are with the
// board user each is, as text a spreadsheet tells from a number.
TEST(Migration, TheReportNamesTheBoardUserOfEachUserLeftAsHeIs) {
  ScratchDir sf, orv, reports;
  converted_once(orv.path);
  change_user_byte(orv.path, 5, 200, 'u');  // the alias as the board shows it now: "uSER 0002"
  write_spitfire_users(sf.path, {caller(1), caller(2), skipped("USER 0003"), newcomer("NEW CALLER"), caller(5)});
  std::string report = reports / "moved.csv";
  ASSERT_EQ(run_program(BRELMOXA_BINARY, {"--report", report, "--new-only", sf.path, orv.path}).status, 0);
  Bytes listed = read_file(report);
  EXPECT_EQ(std::string(listed.begin(), listed.end()),
            "spitfire_record,user,name,alias\n"
            "1,\"already user 4\",\"User 0001\",\"USER 0001\"\n"
            "2,\"already user 5\",\"User 0002\",\"uSER 0002\"\n"
            "4,8,\"New Caller\",\"NEW CALLER\"\n"
            "5,\"already user 7\",\"User 0005\",\"USER 0005\"\n");
}

// The migration in three steps, with callers registering on the board in
// between: one of them a Spitfire caller who registered on both boards in the
// trial week. At the end every live user of the last file is on the board
// once, and every registration is kept.
TEST(Migration, InThreeStepsWithCallersRegisteringOnTheBoardBetween) {
  ScratchDir sf, orv;
  auto step = [&](const std::vector<std::string>& options, const std::string& output, const std::string& errors) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {sf.path, orv.path});
    ProgramResult r = run_program(BRELMOXA_BINARY, args);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, BANNER + output);
    EXPECT_EQ(r.errors, errors);
  };
  Bytes fourth_on_both = converted_record(caller(4));
  for (size_t i = 200; i < 231; ++i) fourth_on_both[i] = i < 205 ? "FOUR\0"[i - 200] : 0;  // his handle here
  three_old_users(orv.path);
  write_spitfire_users(sf.path, spitfire_callers(3));
  step({}, converted_lines({"User 0001", "User 0002", "User 0003"}) + INDEX_LINES, users_converted(3, 4));
  register_on_board(orv.path, user_record_bytes({"Walk In One", "WALKER"}));
  register_on_board(orv.path, fourth_on_both);

  write_spitfire_users(sf.path, spitfire_callers(5));
  ProgramResult plain = run_program(BRELMOXA_BINARY, {sf.path, orv.path});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.errors, "brelmoxa: SFUSERS.DAT has been converted onto this board before: " +
                              with_directories("4 of its 5 users are on the board already (users 4 to 6 and 8), 1 is new: "
                                    "brelmoxa --new-only {sf} {orv} converts that one alone; brelmoxa --again {sf} "
                                    "{orv} would convert all 5, those 4 a second time",
                                    sf.path, orv.path) + "\n");
  step({"--new-only"}, converted_lines({"User 0005"}) + INDEX_LINES,
       "brelmoxa: 4 of the 5 users of SFUSERS.DAT are on the board already (users 4 to 6 and 8) and are left as "
       "they are; 1 is new\n" + users_converted(1, 9));

  register_on_board(orv.path, user_record_bytes({"Walk In Two", "STROLLER"}));
  write_spitfire_users(sf.path, spitfire_callers(7, {2}));
  step({"--new-only"}, converted_lines({"User 0006", "User 0007"}) + INDEX_LINES,
       "brelmoxa: 4 of the 6 users of SFUSERS.DAT are on the board already (users 4, 6, 8 and 9) and are left as "
       "they are; 2 are new\n" + users_converted(2, 11));
  // The last run of the script, after Spitfire was switched off.
  step({"--new-only"}, "Nothing to convert: " + orv.path + " holds every user of SFUSERS.DAT already\n",
       "brelmoxa: each of the 6 users of SFUSERS.DAT is on the board already (users 4, 6, 8, 9, 11 and 12); "
       "nothing was changed\n");

  ScratchDir expected;
  three_old_users(expected.path);
  convert_onto(expected.path, spitfire_callers(3));
  register_on_board(expected.path, user_record_bytes({"Walk In One", "WALKER"}));
  register_on_board(expected.path, fourth_on_both);
  convert_onto(expected.path, {caller(5)});
  register_on_board(expected.path, user_record_bytes({"Walk In Two", "STROLLER"}));
  convert_onto(expected.path, {caller(6), caller(7)});
  EXPECT_EQ(read_tree(orv / "MWORK"), read_tree(expected / "MWORK"));
  ProgramResult check = run_program(BOARDCHECK_BINARY, {orv.path});
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_EQ(lines_beginning(check.output, "Summary: "),
            std::vector<std::string>{"Summary: consistent: 12 users, each found by name and alias"});
}

// Only the callers --new-only converts need room: on a board with room for
// three more, a file of four users on the board and two new is refused as
// converted before, not as too many, and --new-only converts the two.
TEST(Migration, OnANearlyFullBoardOnlyTheNewCallersNeedRoom) {
  LayOut nearly_full = [](const std::string& sf, const std::string& orv) {
    BoardSetup setup;
    setup.users = numbered_users(32760);
    build_board(orv, setup);
    convert_onto(orv, first_file());
    write_spitfire_users(sf, spitfire_callers(7, {3}));
  };
  PlainRun r;
  preview_and_convert(r, nearly_full);
  expect_refused_as_converted(r, "4 of its 6 users are on the board already (users 32761 to 32764), 2 are new: "
                                 "brelmoxa --new-only {sf} {orv} converts those 2 alone; brelmoxa --again {sf} {orv} "
                                 "would convert all 6, those 4 a second time");
  ProgramResult preview = run_program(BOARDCHECK_BINARY, {"--preview", "--new-only", r.sf.path, r.orv.path});
  EXPECT_EQ(lines_beginning(preview.output, "New users: "), std::vector<std::string>{"New users: 32765 to 32766"});
  EXPECT_TRUE(lines_beginning(preview.output, "Warning: the conversion would be refused").empty()) << preview.output;
  ProgramResult run = run_program(BRELMOXA_BINARY, {"--new-only", r.sf.path, r.orv.path});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, BANNER + converted_lines({"User 0006", "User 0007"}) + INDEX_LINES);
}
