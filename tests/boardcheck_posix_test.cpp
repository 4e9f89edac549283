// The board check and the preview against what only a POSIX host can stage
// here: a conversion's live lock, permissions seen by a program that is not
// root, a FIFO, a full file system and a memory limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include "boardcheck/check.h"
#include "boardcheck/preview.h"
#include "boardlib/dataset.h"
#include "boardlib/output.h"
#include "boardlib/whole_file.h"
#include "converter/journal.h"
#include "tests/support/board_builder.h"
#include "tests/support/child_run.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/forked_child.h"
#include "tests/support/host_faults.h"
#include "tests/support/lock_holder.h"
#include "tests/support/preview_property.h"
#include "tests/support/report_lines.h"
#include "tests/support/small_file_system.h"
#include "tests/support/started_program.h"

namespace fs = std::filesystem;

namespace {

SpitfireUser spitfire(const std::string& name) {
  SpitfireUser u;
  u.name = name;
  return u;
}

// The Spitfire directory as typed, as the conversion opens it.
std::string preview_head(const std::string& sf, const std::string& orv) {
  return "Preview: " + sf + "\\WORK\\SFUSERS.DAT onto the board in " + orv + "\n";
}

std::string log_text(const std::string& path) {
  if (!file_exists(path)) return "";
  Bytes bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// ">log 2>&1" while another program holds SYSDAT1.DAT locked: the check's
// first line is in the log while it waits for the lock, before any line says
// that it waits.
TEST(BoardCheckLog, ShowsItsFirstLineWhileItWaits) {
  ScratchDir orv, out;
  build_board(orv.path, three_users());
  std::string log = out / "log";
  LockHolder other(orv / "SYSDAT1.DAT", 0, 256);
  StartedProgram check(BOARDCHECK_BINARY, {orv.path}, [log] {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
    close(fd);
  });
  const std::string first = "Board: " + orv.path + "\n";
  std::string seen;
  EXPECT_TRUE(wait_until([&] { return (seen = log_text(log)) == first; }, 20)) << seen;
  other.release();
  EXPECT_EQ(check.finish(), 0);
  EXPECT_EQ(log_text(log).rfind(first, 0), 0u);
}

// A file of which only the length counts is still one that must be there
// and readable: its length, as the host tells it, or why it cannot be told.
TEST(BoardCheckReads, TheLengthOfAFileItDoesNotRead) {
  ScratchDir dir;
  write_file(dir / "USERS.SUP", Bytes(1400 * 3, 7));
  std::string path = dir / "USERS.SUP";
  reset_board_for_test();
  int64_t length = -1;
  int looks = 0;  // the host's looks at the open file, the one at its length the last
  {
    HostFaults faults;
    EXPECT_EQ(file_length_of(path, &length), FILE_READ);
    looks = HostFaults::count(HostCall::FSTAT);
  }
  EXPECT_EQ(length, 1400 * 3);
  EXPECT_EQ(file_length_of(dir / "NOTHERE.SUP", &length), FILE_MISSING);
  EXPECT_EQ(file_length_of(dir.path, &length), FILE_NOT_REGULAR);
  ASSERT_GE(looks, 1);
  HostFaults faults;
  HostFaults::fail_on("USERS.SUP", HostCall::FSTAT, looks, EIO);
  EXPECT_EQ(file_length_of(path, &length), FILE_UNREADABLE);
  EXPECT_EQ(length, 0);
  reset_board_for_test();
}

// In a log, boardcheck's lines are written out as the run's are: at the end
// of a line once a tenth of a second has passed since the last write-out.
// The clock moves on a tenth of a second at every look, so each look at the
// end of a line finds the log holding everything up to the line before.
TEST(BoardCheckLog, ItsLinesAreWrittenOutOnTheClock) {
  ScratchDir sf, orv, out;
  build_board(orv.path, three_users());
  write_spitfire_users(sf.path, {spitfire("DEE DUNN"), spitfire("ANN ARCHER"), spitfire("EVE EVANS")});
  struct Case {
    const char* what;
    std::function<int()> look;
    // The lines at whose end the clock is looked at.
    std::function<bool(const std::string& line, size_t number, size_t lines)> timed;
  };
  const Case cases[] = {
      {"the check", [&] { return check_board(orv.path.c_str()); },
       [](const std::string&, size_t number, size_t lines) { return number > 0 && number + 1 < lines; }},
      {"the preview", [&] { return preview_conversion(sf.path.c_str(), orv.path.c_str()); },
       [](const std::string& line, size_t, size_t) { return line.rfind("Convert: ", 0) == 0 || line.rfind("Warning: ", 0) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string log = out / "log";
    ProgramResult r = run_in_forked_child([&] {
      if (freopen(log.c_str(), "w", stdout) == nullptr) return 126;
      SetClock clock;
      std::string seen;
      SetClock::on_read = [&] {
        seen += std::to_string(file_length(log)) + "\n";
        SetClock::now_ms += OUTPUT_FLUSH_MS;
      };
      buffer_output();
      reset_board_for_test();
      c.look();
      close_board_files();
      fflush(stdout);
      fputs(seen.c_str(), stderr);
      return 0;
    });
    EXPECT_EQ(r.status, 0);
    std::string text = log_text(log);
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(text.substr(at, end + 1 - at));
    std::string expected = "0\n";  // the start
    long long before = 0;          // the log's length at the end of the last line timed
    long long offset = 0;
    size_t timed = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      offset += static_cast<long long>(lines[i].size());
      if (!c.timed(lines[i], i, lines.size())) continue;
      expected += std::to_string(before) + "\n";
      before = offset;
      ++timed;
    }
    EXPECT_GE(timed, 3u) << text;
    EXPECT_EQ(r.errors, expected) << text;
  }
}

// Of USERS.SUP, MCONF.DAT and FAREA.DAT only the length counts: neither use
// reads a byte of them (USERS.SUP alone may be tens of megabytes), and says
// what it says of a board whose files can all be read.
TEST(BoardCheckReads, TheFilesOfWhichOnlyTheLengthCountsAreNeverRead) {
  ScratchDir sf, orv;
  build_board(orv.path, three_users());
  write_spitfire_users(sf.path, {spitfire("DEE DUNN")});
  ProgramResult check = run_program(BOARDCHECK_BINARY, {orv.path});
  ProgramResult preview = run_program(BOARDCHECK_BINARY, {"--preview", sf.path, orv.path});
  ASSERT_EQ(check.status, 0) << check.output;
  auto unread = [&](const std::function<int()>& look) {
    return run_in_forked_child([&] {
      HostFaults::install();
      for (const char* file : {"USERS.SUP", "MCONF.DAT", "FAREA.DAT"})
        HostFaults::fail_on(file, HostCall::PREAD, 1, EIO, HostFault::EVERY);
      reset_board_for_test();
      int status = look();
      close_board_files();
      return status;
    });
  };
  ProgramResult checked = unread([&] { return check_board(orv.path.c_str()); });
  EXPECT_EQ(checked.status, check.status);
  EXPECT_EQ(checked.output, check.output);
  ProgramResult previewed = unread([&] { return preview_conversion(sf.path.c_str(), orv.path.c_str()); });
  EXPECT_EQ(previewed.status, preview.status);
  EXPECT_EQ(previewed.output, preview.output);
}

// A conversion holds its journal's lock while it runs: the board is changing,
// so neither look reads it, and both say why.
TEST(BoardCheckJournal, AConversionRunningNowIsNamed) {
  ScratchDir sf, orv;
  build_board(orv.path, three_users());
  write_spitfire_users(sf.path, {spitfire("DEE DUNN")});
  write_file(orv / "MWORK/BRELMOXA.JNL", Bytes(64, 0x4A));
  LockHolder running(orv / "MWORK/BRELMOXA.JNL", JOURNAL_LOCK_OFFSET, 1, true);
  std::map<std::string, FileState> before = snapshot_files(orv.path);

  ProgramResult check = run_program(BOARDCHECK_BINARY, {orv.path});
  EXPECT_EQ(check.status, 2);
  EXPECT_EQ(check.output, "Board: " + orv.path + "\n"
                          "Busy: another conversion is running on this board\n"
                          "Summary: another conversion is running on this board, nothing was checked\n");
  ProgramResult preview = run_program(BOARDCHECK_BINARY, {"--preview", sf.path, orv.path});
  EXPECT_EQ(preview.status, 2);
  EXPECT_EQ(preview.output, preview_head(sf.path, orv.path) +
                                "Warning: the conversion would be refused: another conversion is running on this board\n"
                                "Summary: another conversion is running on this board, nothing was previewed\n");
  EXPECT_EQ(snapshot_files(orv.path), before);

  // Once the run is gone its journal is a dead run's: the board has an unfinished conversion.
  running.release();
  check = run_program(BOARDCHECK_BINARY, {orv.path});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(last_line(check), "Summary: the board has an unfinished conversion: run brelmoxa --undo " + orv.path +
                                  " before anything else");
}

// Read-only as the preview is, it asks the host whether the run could write
// each file, as the program that is not root it would run as.
TEST(BoardCheckPreviewPermissions, FilesTheRunCouldNotWriteAreForeseen) {
  if (!unprivileged_run_possible())
    GTEST_SKIP() << "running as root and unable to give up root for user 'nobody': permissions cannot be tested";
  struct Case {
    const char* what;
    std::function<void(const std::string&)> restrict;
    std::vector<std::string> warnings;
  };
  // The file gone from a MWORK that takes no new file: it, and the journal,
  // cannot be created.
  auto missing_in_read_only_mwork = [](const char* what, const std::string& file) {
    return Case{what, [file](const std::string& orv) {
                  fs::remove(orv + "/MWORK/" + file);
                  chmod((orv + "/MWORK").c_str(), 0555);
                },
                {"Warning: the conversion would be refused (\"Unable to open: " + file + "\"): MWORK\\" + file +
                     " cannot be created",
                 "Warning: the conversion would be refused (\"Unable to open: BRELMOXA.JNL\"): MWORK\\BRELMOXA.JNL "
                 "cannot be created"}};
  };
  const Case cases[] = {
      {"USERS.DAT read-only", [](const std::string& orv) { chmod((orv + "/MWORK/USERS.DAT").c_str(), 0444); },
       {"Warning: the conversion would be refused (\"Unable to open: USERS.DAT\"): MWORK\\USERS.DAT cannot be "
        "opened for writing"}},
      missing_in_read_only_mwork("FAREA.DAT missing in a read-only MWORK", "FAREA.DAT"),
      missing_in_read_only_mwork("USERS.SUP missing in a read-only MWORK", "USERS.SUP"),
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir sf, orv;
    BoardSetup setup = three_users();
    setup.conferences = 0;  // so that a missing USERS.SUP is no problem of the board's
    setup.file_areas = 0;
    build_board(orv.path, setup);
    write_spitfire_users(sf.path, {spitfire("DEE DUNN")});
    hand_over_to_unprivileged_user(sf.path);
    hand_over_to_unprivileged_user(orv.path);
    c.restrict(orv.path);
    std::map<std::string, FileState> before = snapshot_files(orv.path);
    ProgramResult r = run_program(BOARDCHECK_BINARY, {"--preview", sf.path, orv.path}, "", become_unprivileged);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(warnings_of(r), c.warnings) << r.output;
    EXPECT_EQ(last_line(r), "Summary: the conversion would be refused; 1 user in the file, 0 to skip, " +
                                std::to_string(c.warnings.size()) + (c.warnings.size() == 1 ? " warning" : " warnings"));
    EXPECT_EQ(snapshot_files(orv.path), before);
    chmod((orv.path + "/MWORK").c_str(), 0755);
  }
}

// The files a conversion only reads may be read-only: nothing to warn of.
TEST(BoardCheckPreviewPermissions, FilesTheRunOnlyReadsMayBeReadOnly) {
  if (!unprivileged_run_possible())
    GTEST_SKIP() << "running as root and unable to give up root for user 'nobody': permissions cannot be tested";
  ScratchDir sf, orv;
  build_board(orv.path, three_users());
  write_spitfire_users(sf.path, {spitfire("DEE DUNN")});
  hand_over_to_unprivileged_user(sf.path);
  hand_over_to_unprivileged_user(orv.path);
  for (const char* read_only : {"/SYSDAT1.DAT", "/MWORK/MCONF.DAT", "/MWORK/FAREA.DAT"})
    chmod((orv.path + read_only).c_str(), 0444);
  ProgramResult r = run_program(BOARDCHECK_BINARY, {"--preview", sf.path, orv.path}, "", become_unprivileged);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(warnings_of(r), std::vector<std::string>{}) << r.output;
}

// Opening a FIFO would wait for a writer that never comes: neither look opens one.
TEST(BoardCheckFiles, AFifoIsNotOpened) {
  ScratchDir sf, orv;
  build_board(orv.path, three_users());
  fs::remove(orv / "MWORK/USERS.IDX");
  ASSERT_EQ(mkfifo((orv / "MWORK/USERS.IDX").c_str(), 0644), 0);
  ProgramResult check = run_program(BOARDCHECK_BINARY, {orv.path});
  EXPECT_EQ(check.status, 2);
  EXPECT_EQ(check.output, "Board: " + orv.path + "\nUnreadable: MWORK\\USERS.IDX is not a regular file\n"
                          "Summary: the board cannot be read, nothing was checked\n");

  ScratchDir orv2;
  build_board(orv2.path, three_users());
  make_dir(sf / "WORK");
  ASSERT_EQ(mkfifo((sf / "WORK/SFUSERS.DAT").c_str(), 0644), 0);
  ProgramResult preview = run_program(BOARDCHECK_BINARY, {"--preview", sf.path, orv2.path});
  EXPECT_EQ(preview.status, 2);
  std::string head = preview_head(sf.path, orv2.path);
  EXPECT_EQ(preview.output, head + "Unreadable: " + head.substr(9, head.find(" onto") - 9) +
                                " is not a regular file\nSummary: nothing was previewed\n");
}

TEST(BoardCheckPreviewRoom, AFileSystemWithoutRoomIsForeseen) {
  SmallFileSystem small;
  if (!small.mounted) GTEST_SKIP() << "cannot mount a small file system here (" << small.error << ")";
  ScratchDir sf;
  std::string orv = small.mount_point / "board";
  build_board(orv, three_users());
  write_spitfire_users(sf.path, numbered_spitfire_users(400));
  ProgramResult r = run_program(BOARDCHECK_BINARY, {"--preview", sf.path, orv});
  EXPECT_EQ(r.status, 1);
  // As the run reckons it: 400 x (256 + 22) appended, both indexes grown from
  // 18 to 403 x 6 bytes, the journal's 1024 and both old indexes' 18, and
  // 32768 for the files' last blocks.
  std::vector<std::string> warnings = warnings_of(r);
  ASSERT_EQ(warnings.size(), 1u) << r.output;
  std::string head = "Warning: the conversion would be refused (\"Not enough disk space: MWORK\"): the file system of MWORK has ";
  EXPECT_EQ(warnings[0].substr(0, head.size()), head);
  EXPECT_TRUE(warnings[0].ends_with(" bytes free, and the conversion writes about 149,828 bytes")) << warnings[0];

  // The conversion itself refuses the board, with the same count.
  ProgramResult converted = run_program(BRELMOXA_BINARY, {sf.path, orv});
  EXPECT_EQ(converted.status, 1);
  EXPECT_TRUE(converted.output.ends_with("Not enough disk space: MWORK")) << converted.output;
  EXPECT_NE(converted.errors.find("needs about 149828 bytes"), std::string::npos) << converted.errors;

  // The same source onto the same board with room: no such warning.
  ScratchDir roomy;
  build_board(roomy.path, three_users());
  r = run_program(BOARDCHECK_BINARY, {"--preview", sf.path, roomy.path});
  EXPECT_EQ(r.status, 0) << r.output;
}

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif

// A Spitfire file of more than 4 GiB (sparse: its records are all zero, and
// all to convert) is streamed, not read whole: the preview stays within a
// memory limit far below the file's size, and counts past 32 bits.
TEST(BoardCheckPreviewSize, AHugeSourceIsStreamedAndRefused) {
#ifdef UNDER_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under a memory limit";
#else
  ScratchDir sf, orv;
  build_board(orv.path, three_users());
  make_dir(sf / "WORK");
  const int64_t records = (int64_t{1} << 32) / 315 + 1000;
  {
    FILE* f = fopen((sf / "WORK/SFUSERS.DAT").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  ASSERT_EQ(truncate((sf / "WORK/SFUSERS.DAT").c_str(), records * 315), 0);
  auto limit_memory = [] {
    struct rlimit limit = {256u << 20, 256u << 20};
    setrlimit(RLIMIT_AS, &limit);
  };
  ProgramResult r = run_program(BOARDCHECK_BINARY, {"--preview", sf.path, orv.path}, "", limit_memory);
  EXPECT_EQ(r.status, 1) << r.output;
  std::string n = std::to_string(records);
  EXPECT_EQ(warnings_of(r), std::vector<std::string>{"Warning: the conversion would be refused (\"Too many users: "
                                                      "USERS.DAT\"): 3 users on the board and " + n +
                                                      " to add make more than 32767"});
  EXPECT_EQ(last_line(r), "Summary: the conversion would be refused; " + n + " users in the file, 0 to skip, 1 warning");
#endif
}

// The project's 20,000-user sample holds one pair of aliases with one key.
// (POSIX only for its time: under Wine its three runs take minutes.)
TEST(BoardCheckPreviewAtSize, EveryProblemOfTheLargeSampleIsForeseen) {
  ScratchDir out;
  ASSERT_EQ(run_program(MAKE_SAMPLES_BINARY, {out.path, "--spitfire-users", "20000"}).status, 0);
  EXPECT_GT(expect_problems_foreseen(out / "spitfire", out / "orvale"), 0);
}
