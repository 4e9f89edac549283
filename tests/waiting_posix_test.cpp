// Waiting made visible: while a record or a file is waited for, standard
// error says which, for how long so far and at most, after the first few
// refusals and then every 10 seconds of waiting (counted in pauses); a lock
// given up is named after the usual message. Standard output stays as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "boardlib/dataset.h"
#include "boardlib/dataset.h"
#include "boardlib/standard_error.h"
#include "converter/command_line.h"
#include "tests/support/child_run.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/forked_child.h"
#include "tests/support/host_faults.h"
#include "tests/support/lock_holder.h"
#include "tests/support/started_program.h"

namespace {

// The last line of a run of two_users_and_three_to_convert that completed.
const std::string THREE_CONVERTED = "brelmoxa: 3 users converted, as users 3 to 5; USERS.IDX and ALIAS.IDX saved\n";

// The lines of a wait for subject that lasted from one pause to another.
std::string wait_lines(const std::string& subject, int first_second, int last_second, int most) {
  std::string lines;
  for (int s = first_second; s <= last_second; s += 10)
    lines += "brelmoxa: waiting for " + subject + ": " + std::to_string(s) + " s so far, at most " + std::to_string(most) + " s\n";
  return lines;
}

int run_here(const std::string& sf, const std::string& orv, std::string* message) {
  std::string a = sf, b = orv;
  char* argv[] = {const_cast<char*>("BRELMOXA"), a.data(), b.data(), nullptr};
  testing::internal::CaptureStdout();
  int status = 1;
  try {
    status = run_converter(3, argv);
  } catch (const FatalError& e) {
    *message = e.what();
  }
  testing::internal::GetCapturedStdout();
  return status;
}

}  // namespace

// A lock let go at the pause the test picks: nothing is said before the third
// refusal, then a line at 3 s and every 10 s after; a record's wait counts
// over all its attempts, so its "at most" is the record's ten minutes.
TEST(Waiting, ALockWaitedForIsReportedAfterTheFirstRefusalsAndEveryTenSeconds) {
  ConversionFixture fixture = two_users_and_three_to_convert();
  struct Case {
    const char* file;
    off_t start, length;
    int released_at;
    std::string lines;
  };
  // The run's first record lies in the region past the last one, which the
  // run holds as a whole file's place: its wait is a minute.
  const std::string region = "USERS.DAT, locked by another program";
  const Case cases[] = {
      {"MWORK/USERS.DAT", 512, 256, 2, ""},
      {"MWORK/USERS.DAT", 512, 256, 3, wait_lines(region, 3, 3, 60)},
      {"MWORK/USERS.DAT", 512, 256, 25, wait_lines(region, 3, 23, 60)},
      {"MWORK/USERS.SUP", 52, 26, 14, wait_lines("USERS.SUP, locked by another program", 3, 13, 60)},
      {"SYSDAT1.DAT", 0, 256, 14, wait_lines("SYSDAT1.DAT, locked by another program", 3, 13, 600)},
      {"MWORK/USERS.IDX", 0, 12, 4, wait_lines("USERS.IDX, locked by another program", 3, 3, 60)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " let go at pause " + std::to_string(c.released_at));
    ScratchDir sf, orv;
    lay_out_fixture(fixture, sf.path, orv.path);
    reset_board_for_test();
    LockHolder holder(orv / c.file, c.start, c.length);
    CountedPauses pauses;
    CountedPauses::on_pause = [&](int count) {
      if (count == c.released_at) holder.release();
    };
    std::string message;
    testing::internal::CaptureStderr();
    int status = run_here(sf.path, orv.path, &message);
    std::string errors = testing::internal::GetCapturedStderr();
    close_board_files();
    EXPECT_EQ(status, 0) << message;
    EXPECT_EQ(CountedPauses::count, c.released_at);
    EXPECT_EQ(errors, c.lines + THREE_CONVERTED);
  }
}

// A lock held for good: the usual message on standard output, and after it,
// on standard error, that the record stayed locked by another program.
TEST(Waiting, ALockGivenUpIsReportedAsSuchAfterTheMessage) {
  ConversionFixture fixture = two_users_and_three_to_convert();
  CleanRun clean = clean_run(fixture);
  struct Case {
    const char* file;
    off_t start, length;
    std::string message;
    std::string errors;
  };
  const Case cases[] = {
      {"MWORK/USERS.DAT", 512, 256, "Disk write error: USERS.DAT",
       wait_lines("USERS.DAT, locked by another program", 3, 53, 60) +
           "brelmoxa: USERS.DAT stayed locked by another program: gave up after 60 s of waiting\n"},
      {"MWORK/USERS.IDX", 0, 12, "Disk read error: USERS.IDX",
       wait_lines("USERS.IDX, locked by another program", 3, 53, 60) +
           "brelmoxa: USERS.IDX stayed locked by another program: gave up after 60 s of waiting\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ScratchDir sf, orv;
    lay_out_fixture(fixture, sf.path, orv.path);
    LockHolder holder(orv / c.file, c.start, c.length);
    ChildRun r = run_converter_in_child({sf.path, orv.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, first_lines(clean.output, 3) + c.message);
    EXPECT_EQ(r.errors, c.errors);
  }
}

// A busy file is waited for the same way, named by the board's name for it,
// with the host's path and reason; given up, the detail says so.
TEST(Waiting, ABusyFileIsReportedWhileItIsWaitedFor) {
  ConversionFixture fixture = two_users_and_three_to_convert();
  for (int refusals : {14, 60}) {
    SCOPED_TRACE(refusals);
    ScratchDir sf, orv;
    lay_out_fixture(fixture, sf.path, orv.path);
    reset_board_for_test();
    CountedPauses pauses;
    HostFaults faults;
    HostFaults::fail_on("SYSDAT1.DAT", HostCall::OPEN, 1, EBUSY, refusals);
    std::string message;
    testing::internal::CaptureStderr();
    int status = run_here(sf.path, orv.path, &message);
    std::string errors = testing::internal::GetCapturedStderr();
    close_board_files();
    std::string subject = "SYSDAT1.DAT, busy (" + orv.path + "/SYSDAT1.DAT: busy)";
    if (refusals < 60) {
      EXPECT_EQ(status, 0) << message;
      EXPECT_EQ(errors, wait_lines(subject, 3, 13, 60) + THREE_CONVERTED);
    } else {
      EXPECT_EQ(message, "Unable to open: SYSDAT1.DAT");
      EXPECT_EQ(errors, wait_lines(subject, 3, 53, 60));
      EXPECT_EQ(fatal_detail(), orv.path + "/SYSDAT1.DAT: busy; gave up after 60 s of waiting");
    }
  }
}

// The default error hook prints the message exactly, then the detail as a
// line of its own on standard error, begun with the running program's name
// (the library serves both programs), once even where the detail was worded
// with it; without a detail, nothing more.
TEST(Waiting, TheDefaultHookPrintsTheDetailAfterTheMessage) {
  struct Case {
    const char* program;
    std::string detail;
    std::string errors;
  };
  const Case cases[] = {
      {"brelmoxa", "/srv/bbs/MWORK/USERS.DAT: permission denied", "brelmoxa: /srv/bbs/MWORK/USERS.DAT: permission denied\n"},
      {"boardcheck", "/srv/bbs/MWORK/USERS.DAT: permission denied",
       "boardcheck: /srv/bbs/MWORK/USERS.DAT: permission denied\n"},
      {"brelmoxa", "brelmoxa: the journal could not be removed", "brelmoxa: the journal could not be removed\n"},
      {"boardcheck", "brelmoxa: x", "boardcheck: brelmoxa: x\n"},
      {"brelmoxa", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + ": " + c.detail);
    ProgramResult r = run_in_forked_child([&] {
      set_program_name(c.program);
      clear_fatal_detail();
      if (!c.detail.empty()) set_fatal_detail(c.detail);
      fatal_error("Unable to open: %s", "USERS.DAT");
      return 0;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "Unable to open: USERS.DAT");
    EXPECT_EQ(r.errors, c.errors);
  }
}

// The library's lines are the running program's: boardcheck, waiting for a
// record another program holds, begins its line with its own name. The lock
// is let go once the line is there, so the wait is exactly its first report.
TEST(Waiting, BoardcheckBeginsTheLibrarysLinesWithItsOwnName) {
  ScratchDir orv, out;
  build_board(orv.path, BoardSetup{});
  LockHolder holder(orv / "SYSDAT1.DAT", 0, 0, true);
  const std::string errors = out / "errors";
  StartedProgram check(BOARDCHECK_BINARY, {orv.path}, [errors] {
    int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  });
  EXPECT_TRUE(wait_until([&] { return file_length(errors) > 0; }));
  holder.release();
  EXPECT_EQ(check.finish(), 0) << check.output;
  Bytes said = read_file(errors);
  EXPECT_EQ(std::string(said.begin(), said.end()),
            "boardcheck: waiting for SYSDAT1.DAT, locked by another program: 3 s so far, at most 60 s\n");
}
