// Whole runs of the program that only a POSIX host shows: directories far
// longer than Windows takes, and a source that the host calls make fail part
// way through.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <map>

#include "boardlib/dataset.h"
#include "converter/command_line.h"
#include "platform/posix_calls.h"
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
  // More records than the stream reads ahead in one go (64 KiB), so a later
  // read fails.
  std::vector<SpitfireUser> users;
  for (int i = 0; i < 300; ++i) users.push_back(live_user("USER " + std::to_string(i)));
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

// ---------------------------------------------------------------- the source's reads

namespace {

ssize_t (*pread_through)(int, void*, size_t, off_t) = nullptr;
std::vector<size_t> source_reads;

bool is_source_file(int fd) { return open_file_name(fd) == "SFUSERS.DAT"; }

// The length asked of each read of the Spitfire file that brought bytes (a
// read at its end, which brings none, asks for the rest of the block).
ssize_t pread_noting_source_reads(int fd, void* buffer, size_t length, off_t offset) {
  ssize_t got = pread_through(fd, buffer, length, offset);
  if (got > 0 && is_source_file(fd)) source_reads.push_back(length);
  return got;
}

}  // namespace

// The Spitfire file is read in blocks of 64 KiB, each serving 208 records:
// a read every few records would be a system call of the run's users' own.
TEST(Run, TheSpitfireFileIsReadInLongBlocks) {
  reset_board_for_test();
  Boards run;
  build_board(run.board.path, BoardSetup{});
  std::vector<SpitfireUser> users;
  for (int i = 0; i < 300; ++i) users.push_back(live_user("USER " + std::to_string(i)));
  write_spitfire_users(run.spitfire.path, users);
  source_reads.clear();
  pread_through = host_calls.pread;
  host_calls.pread = pread_noting_source_reads;
  int status = run.convert_here();
  host_calls.pread = pread_through;
  reset_board_for_test();
  EXPECT_EQ(status, 0);
  ASSERT_FALSE(source_reads.empty());
  for (size_t length : source_reads) EXPECT_EQ(length, 65536u);
}
