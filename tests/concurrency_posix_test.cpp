// Other programs on the same files while a conversion runs: one that holds a
// lock on a record the run must move, for a while or for good, and one that
// reads and rewrites users' records under fcntl locks the whole time. The run
// must wait for a lock rather than go around it, end with the right message
// when the lock never goes, and otherwise finish exactly as it would alone.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "boardlib/dataset.h"
#include "converter/command_line.h"
#include "tests/support/child_run.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/lock_holder.h"

namespace {

const size_t BANNER_LINES = 3;

struct LockedRange {
  const char* what;
  const char* file;  // below the board folder
  off_t start;
  off_t length;
};

const LockedRange USERS_DAT_RECORD_3 = {"USERS.DAT record 3", "MWORK/USERS.DAT", 512, 256};
const LockedRange USERS_SUP_RECORD_3 = {"USERS.SUP record 3", "MWORK/USERS.SUP", 52, 26};
const LockedRange SYSDAT1_RECORD = {"SYSDAT1.DAT", "SYSDAT1.DAT", 0, 256};
const LockedRange USERS_IDX_ENTRIES = {"USERS.IDX", "MWORK/USERS.IDX", 0, 12};

int run_in_process(const std::string& sf, const std::string& orv, std::string* message) {
  std::string a = sf, b = orv;
  char* argv[] = {const_cast<char*>("BRELMOXA"), a.data(), b.data(), nullptr};
  try {
    return run_converter(3, argv);
  } catch (const FatalError& e) {
    *message = e.what();
    return 1;
  }
}

}  // namespace

// The real program, with its real one-second pauses, against a second process
// that holds the lock on the first record it appends for two seconds.
TEST(LockHeldForAWhile, TheProgramWaitsAndThenFinishesExactly) {
  ConversionFixture fixture = two_users_and_three_to_convert();
  CleanRun clean = clean_run(fixture);
  ScratchDir sf, orv;
  lay_out_fixture(fixture, sf.path, orv.path);
  LockHolder holder(orv / USERS_DAT_RECORD_3.file, USERS_DAT_RECORD_3.start, USERS_DAT_RECORD_3.length);

  auto started = std::chrono::steady_clock::now();
  ProgramResult r;
  std::thread program([&] { r = run_program(BRELMOXA_BINARY, {sf.path, orv.path}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_TRUE(read_file(orv / "MWORK/USERS.DAT").size() == 512) << "wrote through another process's lock";
  holder.release();
  program.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, clean.output);
  EXPECT_EQ(read_tree(orv.path), clean.board);
  EXPECT_GE(seconds, 2.0);
}

// In-process with counted pauses: the second process lets go at the pause
// the test picks, and the run takes exactly that many pauses and then ends as
// a run without it would.
TEST(LockHeldForAWhile, EveryLockedTransferWaitsForTheLockToGo) {
  ConversionFixture fixture = two_users_and_three_to_convert();
  CleanRun clean = clean_run(fixture);
  for (const LockedRange& range : {USERS_DAT_RECORD_3, USERS_SUP_RECORD_3, SYSDAT1_RECORD, USERS_IDX_ENTRIES}) {
    SCOPED_TRACE(range.what);
    ScratchDir sf, orv;
    lay_out_fixture(fixture, sf.path, orv.path);
    reset_board_for_test();
    LockHolder holder(orv / range.file, range.start, range.length);
    CountedPauses pauses;
    CountedPauses::on_pause = [&holder](int count) {
      if (count == 7) holder.release();
    };
    std::string message;
    EXPECT_EQ(run_in_process(sf.path, orv.path, &message), 0) << message;
    EXPECT_EQ(CountedPauses::count, 7);
    EXPECT_EQ(CountedPauses::total_ms, 7000u);
    // The board files are still open, and hold no lock between transfers.
    for (const char* file : {"MWORK/USERS.DAT", "MWORK/USERS.SUP"})
      EXPECT_TRUE(range_is_free(orv / file, 0, 0)) << file << " is still locked";
    close_board_files();
    EXPECT_EQ(read_tree(orv.path), clean.board);
  }
}

namespace {

struct LockedForGoodCase {
  LockedRange range;
  const char* message;
  int pauses;                // 60 per refused transfer
  size_t converted_lines;
};

}  // namespace

// A lock that never goes: each transfer gives up after 60 refusals, the
// record's 10 attempts after that, and the run ends with the file's error and
// the board put back as it was.
TEST(LockHeldForGood, TheBoundedRetriesEndWithTheFilesError) {
  ConversionFixture fixture = two_users_and_three_to_convert();
  CleanRun clean = clean_run(fixture);
  // The run's own records lie past the board's last one, in the region the
  // run holds from before it counts the users: a program holding a place
  // there keeps the run from starting, and nothing has changed when it gives up.
  const LockedForGoodCase cases[] = {
      {USERS_DAT_RECORD_3, "Disk write error: USERS.DAT", 60, 0},
      {USERS_SUP_RECORD_3, "Disk write error: USERS.SUP", 60, 0},
      {SYSDAT1_RECORD, "Disk read error: SYSDAT1.DAT", 600, 0},
      // The index is loaded once, under one lock.
      {USERS_IDX_ENTRIES, "Disk read error: USERS.IDX", 60, 0},
      {{"USERS.DAT past the run's last record", "MWORK/USERS.DAT", 5 * 256, 256}, "Disk write error: USERS.DAT", 60, 0},
  };
  for (const LockedForGoodCase& c : cases) {
    SCOPED_TRACE(c.range.what);
    ScratchDir sf, orv;
    lay_out_fixture(fixture, sf.path, orv.path);
    std::map<std::string, Bytes> before = read_tree(orv.path);
    LockHolder holder(orv / c.range.file, c.range.start, c.range.length);

    ChildRun r = run_converter_in_child({sf.path, orv.path});

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, first_lines(clean.output, BANNER_LINES + c.converted_lines) + c.message);
    EXPECT_EQ(r.pauses, c.pauses);
    holder.release();
    EXPECT_EQ(read_tree(orv.path), before);
  }
}

// ---------------------------------------------------------------- a busy board

namespace {

// Version v of an old user's record, as the other program writes it: every
// byte but the name and the alias (which the board's indexes key on) changes
// from one version to the next, so a record read half old and half new is
// seen.
Bytes old_record_version(const Bytes& old_users, size_t record, uint32_t version) {
  Bytes b(old_users.begin() + static_cast<long>((record - 1) * 256),
          old_users.begin() + static_cast<long>(record * 256));
  if (version == 0) return b;
  for (size_t i = 31; i < 181; ++i) b[i] = static_cast<uint8_t>(record * 7 + version * 13 + i);
  for (int i = 0; i < 4; ++i) b[181 + i] = static_cast<uint8_t>(version >> (8 * i));
  return b;
}

struct RewriterReport {
  uint64_t reads_of_old;
  uint64_t reads_of_new;
  uint64_t writes;
  uint64_t waits_at_the_end;  // times it held the record the run was to append
  uint64_t torn;              // reads that were neither a whole old nor a whole new record
  uint64_t cues;              // refusals the run told of
  char first_torn[160];
};

bool lock_record(int fd, short type, off_t start) {
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = 256;
  while (fcntl(fd, F_SETLKW, &lock) != 0)
    if (errno != EINTR) return false;
  return true;
}

// After a cue from the run (a lock of its was refused), the other program
// holds nothing (it is between rounds) and keeps out of the way until the run
// has moved on: USERS.DAT has grown, the run is refused again, or the test
// says stop. So the run's next attempt always gets its lock, however the two
// processes are scheduled, and no record can run out of attempts.
void stand_aside(int fd, int stop_fd, int cue_fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) _exit(10);
  off_t length = info.st_size;
  for (;;) {
    struct pollfd wake[2] = {{stop_fd, POLLIN, 0}, {cue_fd, POLLIN, 0}};
    if (poll(wake, 2, 1) != 0) return;
    if (fstat(fd, &info) != 0) _exit(10);
    if (info.st_size != length) return;
  }
}

// The other program: picks a record at random, locks it (waiting for the
// lock, as a program that can wait does), reads it, checks it, rewrites the
// old users' records with their next version, and now and then holds the
// record just past the end, the one the run is about to append. Each cue
// from the run is answered on ack_fd once its lock is free.
void rewrite_until_told(const std::string& path, const Bytes& old_users, const Bytes& final_users, int stop_fd,
                        int report_fd, int cue_fd, int ack_fd) {
  bool told_ready = false;
  alarm(100);  // a deadlock ends the child rather than the test run
  size_t old_count = old_users.size() / 256;
  std::vector<uint32_t> versions(old_count, 0);
  RewriterReport report = {};
  std::mt19937 pick(12345);
  int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) _exit(3);
  auto torn = [&](size_t record, const char* what) {
    if (report.torn++ == 0) snprintf(report.first_torn, sizeof report.first_torn, "record %zu: %s", record, what);
  };
  for (;;) {
    struct pollfd wake[2] = {{stop_fd, POLLIN, 0}, {cue_fd, POLLIN, 0}};
    if (poll(wake, 2, 0) < 0) _exit(11);
    if (wake[0].revents != 0) break;
    if (wake[1].revents != 0) {
      char cue;
      ssize_t got = read(cue_fd, &cue, 1);
      if (got == 0) break;  // the run is over and gone
      if (got != 1 || write(ack_fd, &cue, 1) != 1) _exit(12);
      ++report.cues;
      stand_aside(fd, stop_fd, cue_fd);
      continue;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) _exit(4);
    size_t count = static_cast<size_t>(info.st_size) / 256;
    bool at_end = pick() % 8 == 0;
    size_t record = at_end ? count + 1 : 1 + pick() % count;
    off_t start = static_cast<off_t>((record - 1) * 256);
    if (!lock_record(fd, F_WRLCK, start)) _exit(5);
    uint8_t got[256];
    ssize_t n = pread(fd, got, sizeof got, start);
    Bytes seen(got, got + (n > 0 ? n : 0));
    if (record <= old_count) {
      if (seen != old_record_version(old_users, record, versions[record - 1]))
        torn(record, "an old user's record is not the version last written");
      ++versions[record - 1];
      Bytes next = old_record_version(old_users, record, versions[record - 1]);
      if (pwrite(fd, next.data(), 256, start) != 256) _exit(6);
      ++report.reads_of_old;
      ++report.writes;
    } else if (n != 0) {
      if (n != 256 || !std::equal(seen.begin(), seen.end(), final_users.begin() + static_cast<long>(start)))
        torn(record, "an appended record is not whole");
      ++report.reads_of_new;
    }
    if (at_end) {
      ++report.waits_at_the_end;
      usleep(300);
    }
    lock_record(fd, F_UNLCK, start);
    if (!told_ready) {
      // The first round is done: the run may start.
      char ready = 'R';
      if (write(report_fd, &ready, 1) != 1) _exit(9);
      told_ready = true;
    }
  }
  if (write(report_fd, &report, sizeof report) != sizeof report) _exit(7);
  if (write(report_fd, versions.data(), versions.size() * 4) != static_cast<ssize_t>(versions.size() * 4)) _exit(8);
  _exit(0);
}

}  // namespace

// Thousands of users converted while another program reads and rewrites
// random records of USERS.DAT. Aliases are off, so the run also reads every
// old user's record at its end, under the same locks.
TEST(BusyBoard, AnotherProgramRewritingRecordsSeesOnlyWholeRecordsAndTheResultIsExact) {
  ConversionFixture fixture;
  fixture.board.aliases_enabled = false;
  fixture.board.conferences = 3;
  fixture.board.users = numbered_board_users(300);
  fixture.source = numbered_spitfire_users(3000, 97);
  CleanRun clean = clean_run(fixture);
  ScratchDir sf, orv;
  lay_out_fixture(fixture, sf.path, orv.path);
  Bytes old_users = read_file(orv / "MWORK/USERS.DAT");

  int stop[2], report[2], cue[2], ack[2];
  ASSERT_EQ(pipe(stop), 0);
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(cue), 0);
  ASSERT_EQ(pipe(ack), 0);
  fflush(stdout);
  pid_t rewriter = fork();
  ASSERT_GE(rewriter, 0);
  if (rewriter == 0) {
    close(stop[1]);
    close(report[0]);
    close(cue[1]);
    close(ack[0]);
    rewrite_until_told(orv / "MWORK/USERS.DAT", old_users, clean.board["MWORK/USERS.DAT"], stop[0], report[1],
                       cue[0], ack[1]);
  }
  close(stop[0]);
  close(report[1]);
  close(cue[0]);
  close(ack[1]);
  char ready = 0;
  ASSERT_EQ(read(report[0], &ready, 1), 1);

  // Each pause of the run (a refused lock) cues the other program and waits
  // until it has let go: the two take turns on cue, not on timing.
  ChildRun run = run_converter_in_child({sf.path, orv.path}, nullptr, 0, [&](int) {
    char c = 'P';
    if (write(cue[1], &c, 1) != 1 || read(ack[0], &c, 1) != 1) _exit(124);
  });
  close(stop[1]);
  close(cue[1]);
  close(ack[0]);
  RewriterReport seen = {};
  std::vector<uint32_t> versions(300);
  ASSERT_EQ(read(report[0], &seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
  ASSERT_EQ(read(report[0], versions.data(), versions.size() * 4), static_cast<ssize_t>(versions.size() * 4));
  close(report[0]);
  int status = 0;
  waitpid(rewriter, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other program failed: " << status;

  EXPECT_EQ(run.status, 0) << run.output.substr(run.output.size() > 200 ? run.output.size() - 200 : 0);
  EXPECT_EQ(run.output, clean.output);
  EXPECT_EQ(seen.torn, 0u) << seen.first_torn;
  EXPECT_GT(seen.reads_of_new, 0u) << "the other program never saw the run's records";
  EXPECT_GT(seen.waits_at_the_end, 0u);
  EXPECT_EQ(seen.cues, static_cast<uint64_t>(run.pauses)) << "every refusal was answered";
  std::map<std::string, Bytes> after = read_tree(orv.path);
  Bytes expected_users = clean.board["MWORK/USERS.DAT"];
  for (size_t r = 1; r <= 300; ++r) {
    Bytes version = old_record_version(old_users, r, versions[r - 1]);
    std::copy(version.begin(), version.end(), expected_users.begin() + static_cast<long>((r - 1) * 256));
  }
  EXPECT_TRUE(after["MWORK/USERS.DAT"] == expected_users) << "USERS.DAT is not exactly the run's and the other program's";
  for (const char* name : {"MWORK/USERS.SUP", "MWORK/USERS.IDX", "MWORK/ALIAS.IDX", "SYSDAT1.DAT"})
    EXPECT_TRUE(after[name] == clean.board[name]) << name << " differs from a run on a quiet board";
  RecordProperty("pauses", run.pauses);
  RecordProperty("reads", static_cast<int>(seen.reads_of_old + seen.reads_of_new));
  printf("the other program read %llu old and %llu new records, wrote %llu; the run paused %d times\n",
         static_cast<unsigned long long>(seen.reads_of_old), static_cast<unsigned long long>(seen.reads_of_new),
         static_cast<unsigned long long>(seen.writes), run.pauses);
}
