// The migration against the host: what the weighing of a grown file reads of
// the board, and a --new-only run killed in its middle.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <set>

#include "tests/support/child_run.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/converted_before_pairs.h"
#include "tests/support/converter_runs.h"
#include "tests/support/host_faults.h"

namespace {

// Two hundred users of the board's own, then callers 1, 2, 4 and 5 of a
// Spitfire file as users 201 to 204; the file now has two more: a namesake
// of board user 50 and caller 6.
void grown_on_a_larger_board(const std::string& sf, const std::string& orv) {
  BoardSetup setup;
  setup.conferences = 2;
  setup.file_areas = 1;
  setup.users = numbered_users(200);
  build_board(orv, setup);
  std::vector<SpitfireUser> first = spitfire_callers(5, {3});
  convert_onto(orv, first);
  first.push_back(newcomer("USER 00050"));
  first.push_back(spitfire_callers(6).back());
  write_spitfire_users(sf, first);
}

}  // namespace

// Of a board of thousands, the weighing reads only the users the user index
// holds under the file's name keys: each once, under its lock.
TEST(MigrationHost, TheWeighingReadsOnlyTheUsersUnderTheFilesNameKeys) {
  reset_board_for_test();
  Boards run;
  grown_on_a_larger_board(run.spitfire.path, run.board.path);
  std::multiset<off_t> records_read;
  {
    HostFaults faults;
    ASSERT_EQ(run.convert_here({"--new-only"}), 0);
    for (const RecordedLock& lock : HostFaults::locks)
      if (lock.type != F_UNLCK && lock.length == 256 && lock.start > 0) records_read.insert(lock.start / 256 + 1);
  }
  EXPECT_EQ(records_read, (std::multiset<off_t>{50, 201, 202, 203, 204}));
}

// Killed after its first user, a --new-only run leaves its journal, which
// holds the users it appends and no others: the undo puts the board back.
TEST(MigrationHost, AKilledNewOnlyRunIsUndone) {
  ScratchDir sf, orv;
  grown_on_a_larger_board(sf.path, orv.path);
  std::map<std::string, Bytes> before = read_tree(orv.path);
  ChildRun killed = run_converter_killed_at_write({"--new-only", sf.path, orv.path}, "USERS.DAT", 2);
  ASSERT_TRUE(file_exists(orv / "MWORK/BRELMOXA.JNL")) << killed.output;
  EXPECT_EQ(read_file(orv / "MWORK/USERS.DAT").size(), before["MWORK/USERS.DAT"].size() + 256) << "its first user";
  ProgramResult undo = run_program(BRELMOXA_BINARY, {"--undo", orv.path});
  EXPECT_EQ(undo.status, 0) << undo.output;
  EXPECT_EQ(lines_beginning(undo.output, "Undone: "),
            std::vector<std::string>{"Undone: " + orv.path + " is as it was before the run"});
  EXPECT_EQ(read_tree(orv.path), before);
}

// The records the run's walks pass over (not in use, or on the board
// already) cost no reads of their own: a file with every other record passed
// over is read as often as one whose every record is converted.
TEST(MigrationHost, RecordsPassedOverCostNoReadsOfTheirOwn) {
  auto reads_of_a_run = [](int skip_every) {
    reset_board_for_test();
    Boards run;
    build_board(run.board.path, BoardSetup{});
    write_spitfire_users(run.spitfire.path, numbered_spitfire_users(600, skip_every));
    int reads = 0;
    HostFaults faults;
    HostFaults::arm({.call = HostCall::PREAD, .times = HostFault::EVERY, .file = "SFUSERS.DAT",
                     .before = [&] { ++reads; }});
    EXPECT_EQ(run.convert_here(), 0);
    return reads;
  };
  int every_one = reads_of_a_run(0);
  EXPECT_GT(every_one, 0);
  EXPECT_EQ(reads_of_a_run(2), every_one);
}
