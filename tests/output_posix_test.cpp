// What a conversion leaves an operator to keep: its log, its last line on
// standard error, the report of which Spitfire record became which user, and
// names that cannot take over the terminal they are shown on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "boardlib/output.h"
#include "tests/support/child_run.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/converter_runs.h"
#include "tests/support/forked_child.h"
#include "tests/support/host_faults.h"
#include "tests/support/lock_holder.h"
#include "tests/support/scratch.h"
#include "tests/support/started_program.h"

namespace {

// Two users on the board; in the Spitfire file a user, a skipped record, and
// users whose names hold a quote and a comma, a code page 437 letter (0x94,
// o with diaeresis) and an escape sequence.
ConversionFixture names_to_report() {
  ConversionFixture f;
  f.board.conferences = 1;
  f.board.file_areas = 1;
  f.board.users = numbered_board_users(2);
  SpitfireUser skipped = live_user("SKIPPED USER");
  skipped.skip = 1;
  f.source = {live_user("ANNA BERG"), skipped, live_user("PAT \"RED\" O'NEIL, JR"), live_user("BJ\x94RN"),
              live_user("EVIL\x1B]0;OWNED\x07")};
  return f;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string contents(const std::string& path) { return file_exists(path) ? text_of(read_file(path)) : ""; }

const std::string FOUR_CONVERTED = "brelmoxa: 4 users converted, as users 3 to 6; USERS.IDX and ALIAS.IDX saved\n";

}  // namespace

// ---------------------------------------------------------------- the report

// One line per converted user: its Spitfire record counted from 1 (the skipped
// one leaves its number out), its user number, the name as the board shows
// it and the alias, quoted, code page 437 in UTF-8. Standard output is the
// same as without the report; standard error ends with the run's count.
TEST(Report, ListsWhichSpitfireRecordBecameWhichUser) {
  ScratchDir sf, orv, out;
  lay_out_fixture(names_to_report(), sf.path, orv.path);
  ProgramResult r = run_program(BRELMOXA_BINARY, {"--report", out / "users.csv", sf.path, orv.path});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, BANNER +
                          converted_lines({"Anna Berg", "Pat \"red\" O'neil, Jr", "Bj\x94rn", "Evil\x1B]0;owned\x07"}) +
                          INDEX_LINES);
  EXPECT_EQ(r.errors, FOUR_CONVERTED);
  EXPECT_EQ(contents(out / "users.csv"),
            "spitfire_record,user,name,alias\n"
            "1,3,\"Anna Berg\",\"ANNA BERG\"\n"
            "3,4,\"Pat \"\"red\"\" O'neil, Jr\",\"PAT \"\"RED\"\" O'NEIL, JR\"\n"
            "4,5,\"Bj\xC3\xB6rn\",\"BJ\xC3\xB6RN\"\n"
            "5,6,\"Evil\x1B]0;owned\x07\",\"EVIL\x1B]0;OWNED\x07\"\n");
}

// A report that cannot be a new file is refused before anything is written:
// an operator's earlier report is never overwritten, and the board is as it was.
TEST(Report, ThatCannotBeANewFileIsRefusedBeforeAnyChange) {
  struct Case {
    const char* what;
    const char* report;  // under the scratch folder
    const char* reason;
  };
  const Case cases[] = {
      {"there already", "earlier.csv", "is there already; the report is written to a new file only"},
      {"folder missing", "no-such-folder/users.csv", "cannot be created (its folder is missing or not writable)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir sf, orv, out;
    lay_out_fixture(names_to_report(), sf.path, orv.path);
    write_file(out / "earlier.csv", bytes_of("kept\n"));
    std::map<std::string, FileState> before = file_states(orv.path);
    std::string report = out / c.report;
    ProgramResult r = run_program(BRELMOXA_BINARY, {"--report", report, sf.path, orv.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, BANNER + "Unable to open: " + report);
    EXPECT_EQ(r.errors, "brelmoxa: " + report + ": " + c.reason + "\n");
    EXPECT_EQ(file_states(orv.path), before);
    EXPECT_EQ(contents(out / "earlier.csv"), "kept\n");
  }
}

// The report is on disk before the commit; where the run fails after it was
// written, the board is put back and the report goes with it, so that no list
// names users the board does not have.
TEST(Report, GoesWithTheRunWhenTheBoardIsPutBack) {
  struct Case {
    const char* what;
    HostFault fault;
    std::string message;
  };
  const Case cases[] = {
      {"the report's sync", {HostCall::FSYNC, 1, 1, EIO, false, "users.csv"}, "Disk write error: "},
      {"the journal's removal", {HostCall::UNLINK, 1, 1, EIO, false, "BRELMOXA.JNL"}, "Disk write error: BRELMOXA.JNL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir sf, orv, out;
    lay_out_fixture(names_to_report(), sf.path, orv.path);
    std::map<std::string, Bytes> before = read_tree(orv.path);
    std::string report = out / "users.csv";
    ChildRun r = run_converter_in_child({"--report", report, sf.path, orv.path}, [&] {
      HostFaults::install();
      HostFaults::arm(c.fault);
    });
    EXPECT_EQ(r.status, 1);
    std::string message = c.message == "Disk write error: " ? c.message + report : c.message;
    EXPECT_NE(r.output.find(INDEX_LINES + message), std::string::npos) << r.output;
    EXPECT_NE(r.errors.find("brelmoxa: the board is as it was before the run\n"), std::string::npos) << r.errors;
    EXPECT_EQ(read_tree(orv.path), before);
    EXPECT_FALSE(file_exists(report));
  }
}

// ---------------------------------------------------------------- the last line

TEST(LastLine, SaysHowManyUsersWereConvertedAndAsWhichNumbers) {
  struct Case {
    int live;  // of three Spitfire records
    std::string line;
  };
  const Case cases[] = {
      {0, "brelmoxa: no user converted; USERS.IDX and ALIAS.IDX saved\n"},
      {1, "brelmoxa: 1 user converted, as user 3; USERS.IDX and ALIAS.IDX saved\n"},
      {3, "brelmoxa: 3 users converted, as users 3 to 5; USERS.IDX and ALIAS.IDX saved\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.live);
    ConversionFixture fixture = two_users_and_three_to_convert();
    for (int i = c.live; i < 3; ++i) fixture.source[static_cast<size_t>(i)].skip = 1;
    ScratchDir sf, orv;
    lay_out_fixture(fixture, sf.path, orv.path);
    ProgramResult r = run_program(BRELMOXA_BINARY, {sf.path, orv.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, c.line);
  }
}

// ---------------------------------------------------------------- a log of both streams

namespace {

// In the child, before the program starts: both streams to the one log.
std::function<void()> both_streams_to(const std::string& log) {
  return [log] {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
    close(fd);
  };
}

}  // namespace

// ">log 2>&1" while another program is appending a user (the place past the
// board's last record locked): the run waits for it before it converts
// anyone, and the log shows the banner while it waits, not only at the end.
TEST(Log, EachLineReachesTheLogAsItIsPrinted) {
  ConversionFixture fixture = two_users_and_three_to_convert();
  ScratchDir sf, orv, out;
  lay_out_fixture(fixture, sf.path, orv.path);
  std::string log = out / "log";
  LockHolder other(orv / "MWORK/USERS.DAT", 2 * 256, 256);
  StartedProgram run(BRELMOXA_BINARY, {sf.path, orv.path}, both_streams_to(log));
  std::string seen;
  ASSERT_TRUE(wait_until([&] { return (seen = contents(log)).rfind(BANNER, 0) == 0; }, 20)) << seen;
  // Standard error's first wait line comes after 3 s and flushes standard
  // output before it: a banner that came only with it was held in a buffer.
  EXPECT_EQ(seen.find("Waiting for"), std::string::npos) << seen;
  EXPECT_EQ(file_length(orv / "MWORK/USERS.DAT"), 2 * 256) << "the run waits for the place past the last user";
  other.release();
  EXPECT_EQ(run.finish(), 0);
  std::string whole = contents(log);
  const std::string end = "Converted: User 0001\nConverted: User 0002\nConverted: User 0003\n" + INDEX_LINES +
                          "brelmoxa: 3 users converted, as users 3 to 5; USERS.IDX and ALIAS.IDX saved\n";
  EXPECT_EQ(whole.substr(whole.size() - std::min(whole.size(), end.size())), end) << whole;
}

// A fatal message ends without a line break; the reason after it starts a new
// line where both streams go to one file, and stands alone on stderr otherwise.
TEST(Log, TheReasonAfterAMessageStartsALineOfItsOwn) {
  ConversionFixture fixture = two_users_and_three_to_convert();
  ScratchDir sf, orv, out;
  lay_out_fixture(fixture, sf.path, orv.path);
  std::string report = out / "earlier.csv";
  write_file(report, bytes_of(""));
  const std::string message = "Unable to open: " + report;
  const std::string reason = "brelmoxa: " + report + ": is there already; the report is written to a new file only\n";

  std::string log = out / "log";
  StartedProgram together(BRELMOXA_BINARY, {"--report", report, sf.path, orv.path}, both_streams_to(log));
  EXPECT_EQ(together.finish(), 1);
  EXPECT_EQ(contents(log), BANNER + message + "\n" + reason);

  ProgramResult apart = run_program(BRELMOXA_BINARY, {"--report", report, sf.path, orv.path});
  EXPECT_EQ(apart.status, 1);
  EXPECT_EQ(apart.output, BANNER + message);
  EXPECT_EQ(apart.errors, reason);
}

// Standard output to a file is written out when OUTPUT_FLUSH_MS have passed
// since the last write-out at the end of a line, when the buffer is full and
// when it is flushed, never at every line; the clock is the test's.
TEST(Log, StandardOutputIsWrittenOutOnTheClockWhenFullAndWhenFlushed) {
  ScratchDir out;
  std::string log = out / "log";
  struct Step {
    uint64_t at_ms;
    const char* line;  // printed, then output_line_done; or null for flush_output
    long long written;  // the log's length afterwards
  };
  const Step steps[] = {
      {0, "first\n", 0},
      {99, "second\n", 0},
      {100, "third\n", 19},  // 100 ms since the last write-out, at the start
      {150, "fourth\n", 19},
      {160, nullptr, 26},  // flushed: the 100 ms count from here
      {259, "fifth\n", 26},
      {260, "sixth\n", 38},
  };
  ProgramResult r = run_in_forked_child([&] {
    // A fresh stream, as a program starts with.
    if (freopen(log.c_str(), "w", stdout) == nullptr) return 126;
    SetClock clock;
    buffer_output();
    for (const Step& step : steps) {
      SetClock::now_ms = step.at_ms;
      if (step.line == nullptr) {
        flush_output();
      } else {
        fputs(step.line, stdout);
        output_line_done();
      }
      fprintf(stderr, "%lld\n", file_length(log));
    }
    // Lines of two buffers' worth while the clock stands: written out as the
    // buffer fills, and never more than a buffer behind.
    std::string line(99, 'x');
    line += '\n';
    long long printed = 38;
    while (printed < 2 * static_cast<long long>(OUTPUT_BUFFER_BYTES)) {
      fputs(line.c_str(), stdout);
      output_line_done();
      printed += static_cast<long long>(line.size());
    }
    long long behind = printed - file_length(log);
    fprintf(stderr, "%s\n", behind > 0 && behind <= static_cast<long long>(OUTPUT_BUFFER_BYTES) ? "behind by less than a buffer" : "not so");
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  std::string expected;
  for (const Step& step : steps) expected += std::to_string(step.written) + "\n";
  EXPECT_EQ(r.errors, expected + "behind by less than a buffer\n");
}

// A conversion writes its log out once before its users and then at its
// phase lines, not at each user's line: the log's length at every look at
// the clock, which stands still.
TEST(Log, TheRunWritesNoLineOfItsUsersByItself) {
  ScratchDir sf, orv, out;
  lay_out_fixture(two_users_and_three_to_convert(), sf.path, orv.path);
  std::string log = out / "log";
  std::string lengths = out / "lengths";
  ChildRun run = run_converter_in_child({sf.path, orv.path}, [&] {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
    close(fd);
    static int seen = open(lengths.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    new SetClock;  // for the child's whole life
    SetClock::on_read = [log] { dprintf(seen, "%lld\n", file_length(log)); };
  });
  EXPECT_EQ(run.status, 0) << run.errors;
  const std::string users = converted_lines({"User 0001", "User 0002", "User 0003"});
  std::vector<std::string> index_lines;
  for (size_t at = 0, end; (end = INDEX_LINES.find('\n', at)) != std::string::npos; at = end + 1)
    index_lines.push_back(INDEX_LINES.substr(at, end + 1 - at));
  ASSERT_EQ(index_lines.size(), 4u);
  std::string expected = "0\n";  // the program's start
  for (int look = 0; look < 4; ++look) expected += std::to_string(BANNER.size()) + "\n";  // the banner, then each user
  std::string written = BANNER + users;
  for (const std::string& line : index_lines) {
    written += line;
    expected += std::to_string(written.size()) + "\n";
  }
  expected += std::to_string(written.size()) + "\n";  // before the last line, on standard error
  EXPECT_EQ(contents(lengths), expected);
  EXPECT_EQ(contents(log), BANNER + users + INDEX_LINES);
}

// ">log 2>&1": what standard error says in the middle of a run stands in the
// log after the lines printed before it, though standard output is buffered:
// a user another program adds, a fatal message with its reason and the
// put-back's line (on a disk that is full past the second user's supplement
// record), a stop.
TEST(Log, BothStreamsKeepTheirOrderInOneLog) {
  struct Case {
    const char* what;
    // In the child, both streams on the log already, on the board's folder.
    std::function<void(const std::string& board)> arm;
    bool full_disk;  // the program itself, on a disk full past 7,000 bytes
    int status;
    std::string log;
  };
  const Case cases[] = {
      {"a user another program adds",
       [](const std::string& board) {
         std::string users_dat = board + "/MWORK/USERS.DAT";
         HostFaults::arm({.call = HostCall::PWRITE, .file = "USERS.DAT", .after = [users_dat] {
                            append_file(users_dat, user_record_bytes({"Walk In", "WALK IN"}));
                          }});
       },
       false, 0,
       BANNER + converted_lines({"User 0001"}) +
           "brelmoxa: user 4 \"Walk In\" was added to USERS.DAT by another program during the run: kept and keyed "
           "into the indexes\n" +
           converted_lines({"User 0002", "User 0003"}) + INDEX_LINES +
           "brelmoxa: 3 users converted, as users 3 to 6; USERS.IDX and ALIAS.IDX saved\n"},
      {"a fatal message", nullptr, true, 1,
       BANNER + converted_lines({"User 0001"}) + "Disk write error: USERS.SUP\n" +
           "brelmoxa: USERS.SUP: file too large; gave up after 10 attempts\n" +
           "brelmoxa: the board is as it was before the run\n"},
      {"a stop",
       [](const std::string&) {
         HostFaults::arm({.call = HostCall::PWRITE, .nth = 2, .file = "USERS.DAT", .before = [] { raise(SIGTERM); }});
       },
       false, 128 + SIGTERM,
       BANNER + converted_lines({"User 0001", "User 0002"}) + "brelmoxa: stopped by SIGTERM\n" +
           "brelmoxa: the board is as it was before the run\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir sf, orv, out;
    ConversionFixture fixture = two_users_and_three_to_convert();
    fixture.board.conferences = 200;  // supplement records of 2,006 bytes: USERS.SUP reaches 7,000 first
    lay_out_fixture(fixture, sf.path, orv.path);
    std::string log = out / "log";
    std::string board = orv.path;
    int status;
    if (c.full_disk) {
      status = run_program(BRELMOXA_BINARY, {sf.path, orv.path}, "", [log] {
                 both_streams_to(log)();
                 struct rlimit limit = {7000, 7000};
                 if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
               }).status;
    } else {
      status = run_converter_in_child({sf.path, orv.path}, [&] {
                 both_streams_to(log)();
                 HostFaults::install();
                 c.arm(board);
               }).status;
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(contents(log), c.log);
  }
}

// ---------------------------------------------------------------- a terminal

namespace {

// A pseudo-terminal whose far end becomes the program's standard output.
struct PseudoTerminal {
  int master = -1;
  std::string far_end;
  PseudoTerminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    far_end = ptsname(master);
  }
  ~PseudoTerminal() {
    if (master >= 0) close(master);
  }
  // What the program wrote, once it has ended.
  std::string written() {
    std::string text;
    fcntl(master, F_SETFL, O_NONBLOCK);
    char block[4096];
    for (;;) {
      ssize_t got = read(master, block, sizeof block);
      if (got <= 0) break;
      text.append(block, static_cast<size_t>(got));
    }
    return text;
  }
};

}  // namespace

// A terminal shows each line as it is printed: its output is line-buffered,
// whatever the clock says.
TEST(Terminal, ShowsEachLineAsItIsPrinted) {
  PseudoTerminal terminal;
  if (terminal.far_end.empty()) GTEST_SKIP() << "no pseudo-terminal on this host: " << strerror(errno);
  ProgramResult r = run_in_forked_child([&] {
    if (freopen(terminal.far_end.c_str(), "w", stdout) == nullptr) return 126;
    termios mode;
    if (tcgetattr(fileno(stdout), &mode) == 0) {
      cfmakeraw(&mode);
      tcsetattr(fileno(stdout), TCSANOW, &mode);
    }
    SetClock clock;
    buffer_output();
    fputs("Converted: John Smith\n", stdout);
    output_line_done();
    fprintf(stderr, "%s", terminal.written().c_str());
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.errors, "Converted: John Smith\n");
}

// On a terminal a name's control bytes are shown escaped, so that a record
// cannot retitle the window or move the cursor; a file or pipe gets the bytes.
TEST(Terminal, NamesAreShownWithTheirControlBytesEscaped) {
  PseudoTerminal terminal;
  if (terminal.far_end.empty()) GTEST_SKIP() << "no pseudo-terminal on this host: " << strerror(errno);
  ScratchDir sf, orv;
  lay_out_fixture(names_to_report(), sf.path, orv.path);
  std::string far_end = terminal.far_end;
  StartedProgram run(BRELMOXA_BINARY, {sf.path, orv.path}, [far_end] {
    int fd = open(far_end.c_str(), O_RDWR);
    if (fd < 0) _exit(126);
    termios mode;
    if (tcgetattr(fd, &mode) == 0) {
      cfmakeraw(&mode);  // the bytes as written, no CR added to each line end
      tcsetattr(fd, TCSANOW, &mode);
    }
    if (dup2(fd, 1) < 0) _exit(126);
    close(fd);
  });
  EXPECT_EQ(run.finish(), 0) << run.errors;
  std::string shown = terminal.written();
  EXPECT_NE(shown.find("Converted: Bj\xC3\xB6rn\nConverted: Evil\\x1B]0;owned\\x07\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x1B'), std::string::npos);
}
