// Whole runs of the program that only a POSIX host shows: directories far
// longer than Windows takes, and a source that the host calls make fail part
// way through.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "boardlib/dataset.h"
#include "converter/run.h"
#include "tests/support/board_builder.h"
#include "tests/support/converter_runs.h"
#include "tests/support/host_faults.h"

// ---------------------------------------------------------------- directories as given

// A POSIX host takes paths of any length; Windows stops at 260 characters.
TEST(Run, LongDirectoriesWork) {
  ScratchDir sf, orv;
  std::string sf_dir = sf.path, orv_dir = orv.path;
  for (int level = 0; level < 8; ++level) {  // far past the 80 characters of a DOS directory
    sf_dir += "/spitfire-directory-level-" + std::to_string(level);
    orv_dir += "/orvale-directory-level-" + std::to_string(level);
  }
  write_spitfire_users(sf_dir, {live_user("ANN ABLE")});
  build_board(orv_dir, BoardSetup{});
  ASSERT_GT(orv_dir.size(), 200u);
  ProgramResult r = run_program(BRELMOXA_BINARY, {sf_dir, orv_dir});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(read_file(orv_dir + "/MWORK/USERS.DAT").size(), 256u);
}

// ---------------------------------------------------------------- a source that fails mid-run

TEST(Run, ASourceRecordThatCannotBeReadWholeIsFatalAndWritesNothing) {
  reset_board_for_test();
  ScratchDir sf, orv;
  build_board(orv.path, BoardSetup{});
  // More records than the stream reads ahead in one go, so a later read fails.
  std::vector<SpitfireUser> users;
  for (int i = 0; i < 100; ++i) users.push_back(live_user("USER " + std::to_string(i)));
  write_spitfire_users(sf.path, users);
  std::map<std::string, Bytes> before = read_tree(orv.path);
  HostFaults faults;
  HostFaults::fail_on("SFUSERS.DAT", HostCall::PREAD, 2, EIO, HostFault::EVERY);
  std::string message;
  std::string sf_arg = sf.path, orv_arg = orv.path;
  char* argv[] = {const_cast<char*>("brelmoxa"), sf_arg.data(), orv_arg.data(), nullptr};
  testing::internal::CaptureStdout();
  try {
    run_converter(3, argv);
  } catch (const FatalError& e) {
    message = e.what();
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(message, "Disk read error: SFUSERS.DAT");
  close_board_files();
  EXPECT_EQ(read_tree(orv.path), before) << "no user was written";
}
