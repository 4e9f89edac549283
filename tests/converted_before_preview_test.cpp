// A Spitfire file converted onto a board a second time, by accident: the run
// refuses it before its first change, the preview says so first, and a board
// that was doubled all the same is told by the check. Each case is a board
// and a file as an operator meets them.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/conversion_fixture.h"
#include "tests/support/converted_before_pairs.h"
#include "tests/support/converter_runs.h"

namespace {

// Five records, the third not in use: users 4 to 7 on a board of three.
std::vector<SpitfireUser> the_file() { return first_file(); }

// The board of three after the file was converted onto it once, and the file
// in sf again.
void the_file_converted_once(const std::string& sf, const std::string& orv) {
  converted_once(orv);
  write_spitfire_users(sf, the_file());
}

struct SecondRunCase {
  const char* what;
  std::function<void(const std::string& sf, const std::string& orv)> lay_out;
  // Refused: what standard error says of the users, "{sf}" and "{orv}" for
  // the directories as typed.
  std::string refusal;
  // Refused: the check's problems once the file is converted with --again.
  std::vector<std::string> problems_after_again;
  // Gone ahead: the users converted, and the preview's warning of shared names.
  std::vector<std::string> converted;
  std::string shared_warning;
};

std::vector<SecondRunCase> cases() {
  const std::string repeated = " record for record (names, aliases and the converted fields)";
  const std::string lookups = " names lead a lookup to another user than the first of that name; their callers "
                              "would log on to an account that is not theirs: ";
  const std::string all_four = "each of its 4 users is on the board already (users 4 to 7); none is new, and brelmoxa "
                               "--again {sf} {orv} would append them all a second time";
  const std::string second_copy_found = "Problem: 4" + lookups +
                                        "\"User 0001\" to user 8, not user 4, the alias \"USER 0001\" to user 8, not "
                                        "user 4, \"User 0002\" to user 9, not user 5 and 1 more";
  return {
      {"the same file twice", the_file_converted_once, all_four,
       {"Problem: users 8 to 11 repeat users 4 to 7" + repeated +
            "; most likely the same Spitfire file was converted onto the board a second time",
        second_copy_found},
       {},
       ""},
      {"the same file after a few board users changed their records",
       [](const std::string& sf, const std::string& orv) {
         the_file_converted_once(sf, orv);
         change_user_byte(orv, 5, 78, 'x');   // a new password
         change_user_byte(orv, 6, 181, 99);   // logged on since
       },
       all_four,
       {"Problem: 2 runs of users repeat earlier users" + repeated +
            "; most likely Spitfire files were converted onto the board a second time: user 8 repeats user 4 and "
            "user 11 repeats user 7",
        second_copy_found},
       {},
       ""},
      {"the same file a third time",
       [](const std::string& sf, const std::string& orv) {
         the_file_converted_once(sf, orv);
         convert_onto(orv, the_file(), true);
       },
       all_four,
       {"Problem: 2 runs of users repeat earlier users" + repeated +
            "; most likely Spitfire files were converted onto the board a second time: users 8 to 11 repeat users 4 "
            "to 7 and users 12 to 15 repeat users 4 to 7",
        "Problem: 7" + lookups +
            "\"User 0001\" to user 12, not user 4, the alias \"USER 0001\" to user 12, not user 4, \"User 0002\" "
            "to user 13, not user 5 and 4 more"},
       {},
       ""},
      {"two boards with people in common",
       [](const std::string& sf, const std::string& orv) {
         BoardSetup setup;
         setup.users = {{"Ann Archer", ""}, {"User 0002", "the other one"}, {"User 0005", ""}};
         build_board(orv, setup);
         write_spitfire_users(sf, the_file());
       },
       "",
       {},
       {"User 0001", "User 0002", "User 0004", "User 0005"},
       "Warning: 2 users to convert would share their names with a user already on the board: Spitfire record 2 "
       "\"User 0002\" and Spitfire record 5 \"User 0005\"; a lookup by name would then reach the new copy for 1 "
       "name, whose callers would log on to an account that is not theirs: \"User 0002\" would reach user 5 "
       "(Spitfire record 2), not user 2"},
      {"a name twice in the file, once on the board",
       [](const std::string& sf, const std::string& orv) {
         three_old_users(orv);
         convert_onto(orv, {live_user("ANN ARCHER")});
         write_spitfire_users(sf, {live_user("ANN ARCHER"), live_user("ann archer")});
       },
       "1 of its 2 users is on the board already (user 4), 1 is new: brelmoxa --new-only {sf} {orv} converts that "
       "one alone; brelmoxa --again {sf} {orv} would convert both, that one a second time",
       {"Problem: user 5 repeats user 4" + repeated +
            "; most likely the same Spitfire file was converted onto the board a second time",
        "Problem: the name \"Ann Archer\" leads a lookup to user 6, not to user 4, the first of that name: a caller "
        "would log on to an account that is not his"},
       {},
       ""},
      {"a file with no live user",
       [](const std::string& sf, const std::string& orv) {
         three_old_users(orv);
         std::vector<SpitfireUser> skipped = {live_user("OLD USER 0001"), live_user("OLD USER 0002")};
         for (SpitfireUser& u : skipped) u.skip = 1;
         write_spitfire_users(sf, skipped);
       },
       "",
       {},
       {},
       ""},
  };
}

}  // namespace

TEST(SecondRun, ABoardAndAFileAsTheOperatorMeetsThem) {
  for (const SecondRunCase& c : cases()) {
    SCOPED_TRACE(c.what);
    PlainRun r;
    preview_and_convert(r, c.lay_out);
    std::vector<std::string> shared = lines_beginning(r.preview.output, "Warning: ");
    std::erase_if(shared, [](const std::string& w) { return w.find("would share") == std::string::npos; });
    if (c.refusal.empty()) {
      EXPECT_EQ(r.run.status, 0) << r.run.output;
      EXPECT_EQ(r.run.output, BANNER + converted_lines(c.converted) + INDEX_LINES);
      EXPECT_TRUE(lines_beginning(r.preview.output, "Warning: the conversion would be refused").empty())
          << r.preview.output;
      if (c.shared_warning.empty()) {
        EXPECT_TRUE(shared.empty()) << r.preview.output;
      } else {
        ASSERT_EQ(shared.size(), 1u) << r.preview.output;
        EXPECT_EQ(shared[0], c.shared_warning);
      }
      continue;
    }
    expect_refused_as_converted(r, c.refusal);
    EXPECT_TRUE(shared.empty()) << r.preview.output;

    ProgramResult converted = run_program(BRELMOXA_BINARY, {"--again", r.sf.path, r.orv.path});
    EXPECT_EQ(converted.status, 0) << converted.output;
    ProgramResult check = run_program(BOARDCHECK_BINARY, {r.orv.path});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(lines_beginning(check.output, "Problem: "), c.problems_after_again) << check.output;
    EXPECT_EQ(lines_beginning(check.output, "Summary: "),
              std::vector<std::string>{"Summary: " + std::to_string(c.problems_after_again.size()) +
                                       " problems: the board is not consistent"});
  }
}

// A run killed before its commit leaves its users on the board until the undo
// takes them away: the preview sends the operator to the undo, and does not
// take the file for converted.
TEST(SecondRun, AKilledRunsUsersAreNotAConversionDone) {
  ScratchDir sf, orv;
  the_file_converted_once(sf.path, orv.path);
  write_file(orv / "MWORK/BRELMOXA.JNL", bytes_of("left by a run that died"));
  ProgramResult preview = run_program(BOARDCHECK_BINARY, {"--preview", sf.path, orv.path});
  EXPECT_EQ(lines_beginning(preview.output, "Warning: the conversion would be refused"),
            std::vector<std::string>{"Warning: the conversion would be refused (the board has an unfinished "
                                     "conversion): run brelmoxa --undo " + orv.path + " first"});
}
