// The program as an operator runs it: banner, usage, exit statuses, and whole
// runs on built boards.
#include <gtest/gtest.h>

#include "tests/support/board_builder.h"

namespace {

const std::string BANNER =
    "BRELMOXA- Spitfire 3.x to Orvale 5.x Conversion Program\n"
    "Appends every Spitfire user to the Orvale user files and name indexes\n"
    "\n";

const std::string USAGE =
    "Use As:\n\n"
    "    BRELMOXA spitfiredir orvaledir\n\n"
    "Where:\n\n"
    "spitfiredir   is the Spitfire BBS's main directory\n"
    "orvaledir     is the Orvale BBS's main directory\n\n";

const std::string INDEX_LINES =
    "Sorting New User Index File\n"
    "Saving New User Index File\n"
    "Sorting New Alias Index Files\n"
    "Saving New Alias Index File\n";

}  // namespace

TEST(Run, UsageWithTooFewArguments) {
  ScratchDir dir;
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {dir.path}}) {
    ProgramResult r = run_program(BRELMOXA_BINARY, args, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, BANNER + USAGE);
    EXPECT_TRUE(list_files(dir.path).empty());
  }
}

TEST(Run, ConvertsThreeUsersOntoAnEmptyBoard) {
  ScratchDir sf, orv;
  build_board(orv.path, BoardSpec{});
  std::vector<SpitfireUser> users(3);
  users[0].name = "JOHN SMITH";
  users[1].name = "mary  o'neil-jones";
  users[2].name = "Skipped One";
  users[2].skip = 1;
  write_spitfire_users(sf.path, users);
  ProgramResult r = run_program(BRELMOXA_BINARY, {sf.path, orv.path});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, BANNER + "Converted: John Smith\nConverted: Mary  O'neil-jones\n" + INDEX_LINES);
  Bytes dat = read_file(orv / "MWORK/USERS.DAT");
  ASSERT_EQ(dat.size(), 512u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&dat[200])), "JOHN SMITH");
  std::vector<BoardUser> expected = {{"John Smith", "JOHN SMITH"}, {"Mary  O'neil-jones", "mary  o'neil-jones"}};
  EXPECT_EQ(read_index_pairs(read_file(orv / "MWORK/USERS.IDX")), sorted_pairs(expected, false));
  EXPECT_EQ(read_index_pairs(read_file(orv / "MWORK/ALIAS.IDX")), sorted_pairs(expected, true));
}
