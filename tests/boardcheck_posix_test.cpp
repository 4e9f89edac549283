// The board check and the preview against what only a POSIX host can stage
// here: a conversion's live lock, permissions seen by a program that is not
// root, a FIFO, a full file system and a memory limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include "boardcheck/check.h"
#include "boardcheck/preview.h"
#include "boardlib/dataset.h"
#include "boardlib/output.h"
#include "boardlib/standard_error.h"
#include "boardlib/whole_file.h"
#include "recovery/journal.h"
#include "tests/support/board_builder.h"
#include "tests/support/child_run.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/forked_child.h"
#include "tests/support/held_run.h"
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
// end of a line finds the log holding every line but the ones printed since
// the look before: the log is at a line's end, and moves on line by line.
TEST(BoardCheckLog, ItsLinesAreWrittenOutOnTheClock) {
  ScratchDir sf, orv, out;
  build_board(orv.path, three_users());
  write_spitfire_users(sf.path, {spitfire("DEE DUNN"), spitfire("ANN ARCHER"), spitfire("EVE EVANS")});
  struct Case {
    const char* what;
    std::function<int()> look;
  };
  const Case cases[] = {
      {"the check", [&] { return check_board(orv.path.c_str()); }},
      {"the preview", [&] { return preview_conversion(sf.path.c_str(), orv.path.c_str(), false); }},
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
    std::set<long long> line_ends = {0};
    size_t lines = 0;
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at, ++lines)
      line_ends.insert(static_cast<long long>(at + 1));
    std::set<long long> written_out;
    long long before = 0;
    for (const std::string& look : lines_of(r.errors)) {
      long long length = std::stoll(look);
      EXPECT_EQ(line_ends.count(length), 1u) << length << " in\n" << text;
      EXPECT_GE(length, before);
      before = length;
      if (length > 0) written_out.insert(length);
    }
    EXPECT_GE(written_out.size() * 2, lines) << "written out at most lines, and not only at the end:\n" << r.errors;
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
  ProgramResult previewed = unread([&] { return preview_conversion(sf.path.c_str(), orv.path.c_str(), false); });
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
  // The process is not one this test can name: the lock holder took no mark.
  const std::string wait = "boardcheck: another process holds " + orv.path +
                           "/MWORK/BRELMOXA.JNL: wait for its run to end (it ends by itself), then run this again; "
                           "where none runs on this machine, the run is another machine's on a shared board\n";
  EXPECT_EQ(check.errors, wait);
  ProgramResult preview = run_program(BOARDCHECK_BINARY, {"--preview", sf.path, orv.path});
  EXPECT_EQ(preview.status, 2);
  EXPECT_EQ(preview.output, preview_head(sf.path, orv.path) +
                                "Warning: the conversion would be refused: another conversion is running on this board\n"
                                "Summary: another conversion is running on this board, nothing was previewed\n");
  EXPECT_EQ(preview.errors, wait);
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

// A board folder the host will not show (a folder on the way that may not be
// searched, as a user who is not root meets it) is neither missing nor
// something else: the check says it cannot look into it, and why on
// standard error.
namespace {

// The check of the board in board, in a forked child whose host refuses
// every look at and open of file as it refuses a user who is not root.
ProgramResult check_refused(const std::string& board, const std::string& file) {
  return run_in_forked_child([&] {
    HostFaults::install();
    HostFaults::fail_on(file, HostCall::STAT, 1, EACCES, HostFault::EVERY);
    HostFaults::fail_on(file, HostCall::OPEN, 1, EACCES, HostFault::EVERY);
    reset_board_for_test();
    set_program_name("boardcheck");
    int status = check_board(board.c_str());
    close_board_files();
    return status;
  });
}

}  // namespace

TEST(BoardCheckFiles, AFolderTheHostWillNotShowIsSaidToBeSo) {
  ScratchDir top;
  build_board(top / "board", three_users());
  std::string board = top / "board";
  ProgramResult r = check_refused(board, "board");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.output, "Board: " + board + "\nUnreadable: " + board + ": the folder cannot be looked into\n"
                      "Summary: the board cannot be read, nothing was checked\n");
  EXPECT_EQ(r.errors, "boardcheck: " + board + ": permission denied\n");
  // A SYSDAT1.DAT the host will not show is there for all anyone knows: it
  // cannot be read, and is not said to be missing.
  r = check_refused(board, "SYSDAT1.DAT");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.output, "Board: " + board + "\nUnreadable: SYSDAT1.DAT cannot be read\n"
                      "Summary: the board cannot be read, nothing was checked\n");
}

// A board a run left when it was killed as it saved the indexes (USERS.IDX
// emptied, not yet written):
// every problem there is the half-run's, and the index rebuild refuses such
// a board ("Unfinished conversion"). What the undo will do comes first, each
// problem names the undo, and nothing names the rebuild; beside a journal no
// undo can take, no problem names a mend at all.
TEST(BoardCheckJournal, OnABoardAKilledRunLeftNothingIsMendedBeforeTheUndo) {
  struct Case {
    const char* what;
    bool aliases;
    bool damage_journal;
    std::vector<std::string> board_warnings;  // with ORV for the board as typed, MEND for the advice
    std::string note;                          // the check's note on ALIAS.IDX, "" for none
  };
  const std::string users_idx_problems[] = {
      "Warning: the board already has a problem: USERS.IDX: 0 entries for 7 users; the board cannot load it "
      "(\"Disk read error: USERS.IDX\")MEND",
      "Warning: the board already has a problem: USERS.IDX: no entry holds 7 users: user 1 \"Old User 0001\", "
      "user 2 \"Old User 0002\", user 3 \"Old User 0003\" and 4 moreMEND"};
  const std::string alias_idx_problems[] = {
      "Warning: the board already has a problem: ALIAS.IDX: 3 entries for 7 users; the board cannot load it "
      "(\"Disk read error: ALIAS.IDX\")MEND",
      "Warning: the board already has a problem: ALIAS.IDX: no entry holds 4 users: user 4 \"User 0001\", user 5 "
      "\"User 0002\", user 6 \"User 0003\" and 1 moreMEND"};
  const std::string stale_alias_index =
      "Note: ALIAS.IDX does not hold one entry per user (3 entries for 7 users; the board cannot load it (\"Disk "
      "read error: ALIAS.IDX\"))";
  const Case cases[] = {
      {"aliases enabled", true, false,
       {users_idx_problems[0], users_idx_problems[1], alias_idx_problems[0], alias_idx_problems[1]}, ""},
      {"aliases disabled", false, false, {users_idx_problems[0], users_idx_problems[1]},
       stale_alias_index + "; before aliases are turned on, brelmoxa --undo ORV comes first; check again after it"},
      {"the journal damaged since", false, true, {users_idx_problems[0], users_idx_problems[1]}, stale_alias_index},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConversionFixture fixture = numbered_fixture(3, 4);
    fixture.board.aliases_enabled = c.aliases;
    ScratchDir sf, orv;
    lay_out_fixture(fixture, sf.path, orv.path);
    {
      HeldRun run({sf.path, orv.path}, {{HostCall::PWRITE, "USERS.IDX", 1}});
      run.program->signal(SIGKILL);
      run.program->finish();
      run.release();
    }
    if (c.damage_journal) {
      Bytes journal = read_file(orv / "MWORK/BRELMOXA.JNL");
      journal[journal.size() / 2] ^= 0x40;
      write_file(orv / "MWORK/BRELMOXA.JNL", journal);
    }
    auto as_typed = [&](std::string line) {
      size_t at = line.find("MEND");
      if (at != std::string::npos)
        line.replace(at, 4, c.damage_journal ? "" : " (brelmoxa --undo ORV comes first; check again after it)");
      while ((at = line.find("ORV")) != std::string::npos) line.replace(at, 3, orv.path);
      return line;
    };
    std::map<std::string, FileState> before = snapshot_files(orv.path);

    ProgramResult preview = run_program(BOARDCHECK_BINARY, {"--preview", sf.path, orv.path});
    ProgramResult check = run_program(BOARDCHECK_BINARY, {orv.path});

    EXPECT_EQ(snapshot_files(orv.path), before);
    std::vector<std::string> lines = lines_of(preview.output);
    ASSERT_GE(lines.size(), 3u) << preview.output;
    std::vector<std::string> board_warnings;
    for (const std::string& line : lines)
      if (line.rfind("Warning: the board already has a problem: ", 0) == 0) board_warnings.push_back(line);
    std::vector<std::string> expected;
    for (const std::string& w : c.board_warnings) expected.push_back(as_typed(w));
    EXPECT_EQ(board_warnings, expected);
    std::vector<std::string> notes;
    for (const std::string& line : lines_of(check.output))
      if (line.rfind("Note: ", 0) == 0) notes.push_back(line);
    std::vector<std::string> expected_notes;
    if (!c.note.empty()) expected_notes.push_back(as_typed(c.note));
    expected_notes.push_back("Note: no user was looked up, since the board cannot load its indexes");
    EXPECT_EQ(notes, expected_notes);
    for (const ProgramResult* r : {&preview, &check}) {
      EXPECT_EQ(r->output.find("--reindex"), std::string::npos) << r->output;
      EXPECT_EQ(r->output.find("New users:"), std::string::npos) << r->output;
    }
    if (c.damage_journal) continue;
    std::string unfinished = as_typed(
        "Unfinished: the board has an unfinished conversion; brelmoxa --undo ORV puts the board back as it was before "
        "it, or completes it where a user of another program follows the run's users");
    EXPECT_EQ(lines[1], unfinished);
    EXPECT_EQ(lines_of(check.output)[1], unfinished);
  }
}
