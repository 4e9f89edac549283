// Real faults during a conversion: a file system that fills up, board files
// and folders the run may not read or write, and (where no real fault can be
// made) failing host calls. After each the run must end with status 1 and the
// message that names the fault, and the board must hold exactly what the test
// says: whole records only, and never a changed record of the users that were
// there before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "boardlib/dataset.h"
#include "converter/command_line.h"
#include "tests/support/child_run.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/host_faults.h"
#include "tests/support/small_file_system.h"

namespace fs = std::filesystem;

namespace {

const size_t BANNER_LINES = 3;
const std::string BANNER =
    "BRELMOXA- Spitfire 3.x to Orvale 5.x Conversion Program\n"
    "Appends every Spitfire user to the Orvale user files and name indexes\n"
    "\n";

// Runs the program with every file it writes limited to limit bytes, as on a
// disk that is full from there on: writes past the limit fail with EFBIG. The
// signal the limit sends is left to kill the program: the program itself
// ignores it, so that the limit is a write error like any other.
ProgramResult run_with_file_size_limit(const std::string& sf, const std::string& orv, rlim_t limit) {
  return run_program(BRELMOXA_BINARY, {sf, orv}, "", [limit] {
    signal(SIGXFSZ, SIG_DFL);
    struct rlimit r = {limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(125);
  });
}

struct DiskFullCase {
  const char* what;
  ConversionFixture fixture;
  rlim_t limit;
  const char* message;
  size_t converted_lines;  // "Converted" lines before the message
};

ConversionFixture two_users_and_six_to_convert() { return numbered_fixture(2, 6); }

ConversionFixture six_users_and_three_to_convert() { return numbered_fixture(6, 3); }

ConversionFixture wide_supplement_records() {
  ConversionFixture f;
  f.board.conferences = 100;  // 1000-byte supplement records outgrow USERS.DAT
  f.source = numbered_spitfire_users(5);
  return f;
}

ConversionFixture sixty_users_nothing_to_convert() {
  ConversionFixture f;
  f.board.users = numbered_board_users(60);  // a 360-byte USERS.IDX
  f.source = numbered_spitfire_users(2, 1);
  return f;
}

std::vector<DiskFullCase> disk_full_cases() {
  return {
      // Records 1-8 fit; the write of record 9 gets no byte on disk. (The
      // journal, which holds the run's user records, is smaller still.)
      {"USERS.DAT full at a record's start", six_users_and_three_to_convert(), 8 * 256,
       "Disk write error: USERS.DAT", 2},
      // The write of record 9 gets 100 bytes on disk.
      {"USERS.DAT full inside a record", six_users_and_three_to_convert(), 8 * 256 + 100,
       "Disk write error: USERS.DAT", 2},
      // User 3 is written, its supplement record gets 500 bytes.
      {"USERS.SUP full inside a record", wide_supplement_records(), 2500, "Disk write error: USERS.SUP", 2},
      // The journal keeps both 360-byte indexes whole, so it is the first
      // file that does not fit, and nothing on the board has changed yet.
      {"the journal does not fit", sixty_users_nothing_to_convert(), 600, "Disk write error: BRELMOXA.JNL", 0},
  };
}

}  // namespace

// A file size limit is a full disk that the free-space check cannot see: the
// run stops at the write that fails and puts the board back as it was.
TEST(DiskFull, EndsWithTheWriteErrorAndPutsTheBoardBack) {
  for (const DiskFullCase& c : disk_full_cases()) {
    SCOPED_TRACE(c.what);
    CleanRun clean = clean_run(c.fixture);
    ScratchDir sf, orv;
    lay_out_fixture(c.fixture, sf.path, orv.path);
    std::map<std::string, Bytes> before = read_tree(orv.path);

    ProgramResult r = run_with_file_size_limit(sf.path, orv.path, c.limit);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, first_lines(clean.output, BANNER_LINES + c.converted_lines) + c.message);
    EXPECT_EQ(read_tree(orv.path), before);
  }
}

namespace {


}  // namespace

// A disk without room for what the run would write: refused before anything
// is written, with the counts on standard error.
TEST(DiskFull, ADiskWithoutRoomIsRefusedBeforeTheFirstChange) {
  SmallFileSystem fs;
  if (!fs.mounted) GTEST_SKIP() << "cannot mount a small file system here (" << fs.error << ")";
  ConversionFixture fixture = two_users_and_six_to_convert();
  fixture.source = numbered_spitfire_users(400);  // 100 KiB of user records
  ScratchDir sf;
  std::string orv = fs.mount_point / "board";
  lay_out_fixture(fixture, sf.path, orv);
  std::map<std::string, Bytes> before = read_tree(orv);

  ProgramResult r = run_program(BRELMOXA_BINARY, {sf.path, orv});

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, BANNER + "Not enough disk space: MWORK");
  EXPECT_EQ(read_tree(orv), before);
}

// The counts are the message's detail: after it, on a line of their own where
// both streams go to one place, as every reason after a message is.
TEST(DiskFull, TheCountsComeAfterTheMessage) {
  ConversionFixture fixture = two_users_and_six_to_convert();
  ScratchDir sf, orv;
  lay_out_fixture(fixture, sf.path, orv.path);
  for (bool together : {true, false}) {
    SCOPED_TRACE(together ? "one place" : "apart");
    ChildRun r = run_converter_in_child({sf.path, orv.path}, [together] {
      if (together) dup2(1, 2);
      HostFaults::install();
      HostFaults::free_space(4096);
    });
    EXPECT_EQ(r.status, 1);
    const std::string counts = "brelmoxa: the conversion needs about ";
    const std::string free = " bytes on the disk of MWORK, and 4096 are free\n";
    std::string errors = together ? r.output : r.errors;
    std::string message = together ? BANNER + "Not enough disk space: MWORK\n" : "";
    EXPECT_EQ(errors.substr(0, message.size() + counts.size()), message + counts) << errors;
    EXPECT_TRUE(errors.ends_with(free)) << errors;
    if (!together) {
      EXPECT_EQ(r.output, BANNER + "Not enough disk space: MWORK");
    }
  }
}

namespace {

// Fills the file system of filler_path to the last byte.
std::string filler_path;

void fill_the_disk() {
  int fd = ::open(filler_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) _exit(124);
  std::vector<char> block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

}  // namespace

// A real full disk in the middle of a run: the space the check saw is taken
// by another program just before the 20th user. The run stops with the write
// error and puts the board back as it was, byte for byte.
TEST(DiskFull, ARealFullDiskMidRunPutsTheBoardBack) {
  SmallFileSystem fs("size=256k");
  if (!fs.mounted) GTEST_SKIP() << "cannot mount a small file system here (" << fs.error << ")";
  ConversionFixture fixture = two_users_and_six_to_convert();
  fixture.source = numbered_spitfire_users(40);
  CleanRun clean = clean_run(fixture);
  ScratchDir sf;
  std::string orv = fs.mount_point / "board";
  lay_out_fixture(fixture, sf.path, orv);
  std::map<std::string, Bytes> before = read_tree(orv);
  std::string filler = fs.mount_point / "filler";

  // Just before the run writes its 20th user record.
  ChildRun r = run_converter_in_child({sf.path, orv}, [filler] {
    filler_path = filler;
    HostFaults::install();
    HostFaults::arm({.call = HostCall::PWRITE, .nth = 20, .file = "USERS.DAT", .before = fill_the_disk});
  });

  // The files' last pages still take a few records, so the write that fails
  // is the first one needing a page of its own, of either file.
  EXPECT_EQ(r.status, 1);
  size_t message_start = r.output.rfind('\n') + 1;
  std::string message = r.output.substr(message_start);
  EXPECT_TRUE(message == "Disk write error: USERS.DAT" || message == "Disk write error: USERS.SUP") << message;
  size_t lines = static_cast<size_t>(std::count(r.output.begin(), r.output.end(), '\n'));
  EXPECT_GE(lines, BANNER_LINES + 19);
  EXPECT_EQ(r.output, first_lines(clean.output, lines) + message);
  EXPECT_EQ(read_tree(orv), before);
}

// ---------------------------------------------------------------- permissions

namespace {

struct PermissionCase {
  const char* what;
  std::function<void(const std::string& sf, const std::string& orv)> restrict;
  // The message, or (when it starts with '/') the source path that cannot be
  // opened.
  const char* message;
  const char* host_file;  // below the board folder (or the Spitfire one), as standard error names it
};

void set_mode(const std::string& path, mode_t mode) {
  if (chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod failed: " + path);
}

std::vector<PermissionCase> permission_cases() {
  return {
      {"SYSDAT1.DAT unreadable", [](auto&, auto& orv) { set_mode(orv + "/SYSDAT1.DAT", 0); },
       "Unable to open: SYSDAT1.DAT", "/SYSDAT1.DAT"},
      {"MWORK not searchable", [](auto&, auto& orv) { set_mode(orv + "/MWORK", 0666); },
       "Unable to open: BRELMOXA.JNL", "/MWORK/BRELMOXA.JNL"},
      {"USERS.DAT read-only", [](auto&, auto& orv) { set_mode(orv + "/MWORK/USERS.DAT", 0444); },
       "Unable to open: USERS.DAT", "/MWORK/USERS.DAT"},
      {"USERS.IDX read-only", [](auto&, auto& orv) { set_mode(orv + "/MWORK/USERS.IDX", 0444); },
       "Unable to open: USERS.IDX", "/MWORK/USERS.IDX"},
      {"ALIAS.IDX unreadable", [](auto&, auto& orv) { set_mode(orv + "/MWORK/ALIAS.IDX", 0); },
       "Unable to open: ALIAS.IDX", "/MWORK/ALIAS.IDX"},
      {"USERS.SUP missing in a read-only MWORK",
       [](auto&, auto& orv) {
         fs::remove(orv + "/MWORK/USERS.SUP");
         set_mode(orv + "/MWORK", 0555);
       },
       "Unable to open: USERS.SUP", "/MWORK/USERS.SUP"},
      {"SFUSERS.DAT unreadable", [](auto& sf, auto&) { set_mode(sf + "/WORK/SFUSERS.DAT", 0); }, "/", "/WORK/SFUSERS.DAT"},
  };
}

}  // namespace

// A refused open is no busy file: it is reported at once, without a pause;
// every one of these comes before the first write, so the board stays as it was.
TEST(Permissions, RefusedFilesEndTheRunBeforeAnythingIsWritten) {
  if (!unprivileged_run_possible())
    GTEST_SKIP() << "running as root and unable to give up root for user 'nobody': permissions cannot be tested";
  ConversionFixture fixture;
  fixture.board.conferences = 1;
  fixture.board.users = numbered_board_users(3);
  fixture.source = numbered_spitfire_users(4);
  for (const PermissionCase& c : permission_cases()) {
    SCOPED_TRACE(c.what);
    ScratchDir sf, orv;
    lay_out_fixture(fixture, sf.path, orv.path);
    std::map<std::string, Bytes> before = read_tree(orv.path);
    hand_over_to_unprivileged_user(sf.path);
    hand_over_to_unprivileged_user(orv.path);
    c.restrict(sf.path, orv.path);

    ChildRun r = run_converter_in_child({sf.path, orv.path}, become_unprivileged);

    std::string message = c.message;
    if (message == "/") {
      std::string source_dir = sf.path;
      for (char& ch : source_dir) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
      message = "Unable to open: " + source_dir + "\\WORK\\SFUSERS.DAT\n";
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, BANNER + message);
    EXPECT_EQ(r.pauses, 0);
    EXPECT_EQ(r.errors, "brelmoxa: " + (message == c.message ? orv.path : sf.path) + c.host_file + ": permission denied\n");
    give_owner_access_back(orv.path);
    if (message == "Unable to open: USERS.SUP") before.erase("MWORK/USERS.SUP");
    EXPECT_EQ(read_tree(orv.path), before);
  }
}

// The files a conversion only reads need no write access: a board whose
// system, conference and file-area files the run's user may only read
// converts as any other.
TEST(Permissions, FilesTheRunOnlyReadsNeedNoWriteAccess) {
  if (!unprivileged_run_possible())
    GTEST_SKIP() << "running as root and unable to give up root for user 'nobody': permissions cannot be tested";
  ConversionFixture fixture;
  fixture.board.conferences = 1;
  fixture.board.file_areas = 2;
  fixture.board.users = numbered_board_users(3);
  fixture.source = numbered_spitfire_users(4);
  ScratchDir sf, orv;
  lay_out_fixture(fixture, sf.path, orv.path);
  hand_over_to_unprivileged_user(sf.path);
  hand_over_to_unprivileged_user(orv.path);
  for (const char* read_only : {"/SYSDAT1.DAT", "/MWORK/MCONF.DAT", "/MWORK/FAREA.DAT"})
    set_mode(orv.path + read_only, 0444);
  ChildRun r = run_converter_in_child({sf.path, orv.path}, become_unprivileged);
  EXPECT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(fs::file_size(orv.path + "/MWORK/USERS.DAT"), 7u * 256);
}

// ---------------------------------------------------------------- injected faults

namespace {

// Faults no real file system can be made to show on cue: the save of ALIAS.IDX
// failing while USERS.IDX (written just before, as long) succeeded; a close
// that reports the loss of written data; a source file that cannot be read.
struct InjectionCase {
  const char* what;
  HostFault injection;
  const char* message;
  size_t lines_before_message;
  std::string errors;  // standard error; DIR for the board, SF for the Spitfire directory
};

const std::string PUT_BACK = "brelmoxa: the board is as it was before the run\n";

// Each ends with its message and the board exactly as before the run: all
// but the last after every user was written, the last before anything was.
std::vector<InjectionCase> injection_cases() {
  return {
      // Only the run's own write fails: putting the board back writes the
      // file again and finds the host well.
      {"ALIAS.IDX cannot be written", {.call = HostCall::PWRITE, .error = ENOSPC, .file = "ALIAS.IDX"},
       "Disk write error: ALIAS.IDX", 3 + 3 + 4,
       "brelmoxa: DIR/MWORK/ALIAS.IDX: no space left on the device (5 entries to write)\n" + PUT_BACK},
      // A full disk at the first user: every attempt at the record fails.
      {"USERS.DAT takes no more bytes",
       {.call = HostCall::PWRITE, .times = HostFault::EVERY, .error = ENOSPC, .file = "USERS.DAT"},
       "Disk write error: USERS.DAT", 3, "brelmoxa: USERS.DAT: no space left on the device; gave up after 10 attempts\n" + PUT_BACK},
      // Five looks at the file come before the save: whether it is there, the
      // load, whether it opens for writing, its length for the room a run
      // needs, the journal's copy. The sixth close is the save's.
      {"closing USERS.IDX loses its data", {.call = HostCall::CLOSE, .nth = 6, .error = EIO, .file = "USERS.IDX"},
       "Disk write error: USERS.IDX", 3 + 3 + 2, "brelmoxa: DIR/MWORK/USERS.IDX: input/output error (5 entries to write)\n" + PUT_BACK},
      // At the commit: USERS.DAT's third close is the check of what the run's
      // own stream's close would say (after the look at whether it is there
      // and the journal's copy), which keeps the stream open.
      {"closing USERS.DAT at the end loses its data", {.call = HostCall::CLOSE, .nth = 3, .error = EIO, .file = "USERS.DAT"},
       "Disk write error: USERS.DAT", 3 + 3 + 4, "brelmoxa: USERS.DAT: input/output error at the commit\n" + PUT_BACK},
      {"USERS.SUP cannot be synced at the end", {.call = HostCall::FSYNC, .error = EIO, .file = "USERS.SUP"},
       "Disk write error: USERS.SUP", 3 + 3 + 4, "brelmoxa: USERS.SUP: input/output error at the commit\n" + PUT_BACK},
      {"SFUSERS.DAT cannot be read",
       {.call = HostCall::PREAD, .times = HostFault::EVERY, .error = EIO, .file = "SFUSERS.DAT"},
       "Disk read error: SFUSERS.DAT", 3, "brelmoxa: SF/WORK/SFUSERS.DAT: input/output error at record 1\n"},
  };
}

}  // namespace

TEST(InjectedFaults, EndWithTheirMessageAndTheBoardAsStated) {
  ConversionFixture fixture;
  fixture.board.conferences = 2;
  fixture.board.users = numbered_board_users(2);
  fixture.source = numbered_spitfire_users(3);
  CleanRun clean = clean_run(fixture);
  for (const InjectionCase& c : injection_cases()) {
    SCOPED_TRACE(c.what);
    ScratchDir sf, orv;
    lay_out_fixture(fixture, sf.path, orv.path);
    std::map<std::string, Bytes> before = read_tree(orv.path);
    ChildRun r = run_converter_in_child({sf.path, orv.path}, [&c] {
      HostFaults::install();
      HostFaults::arm(c.injection);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, first_lines(clean.output, c.lines_before_message) + c.message);
    std::string errors = c.errors;
    const std::string prefix = "brelmoxa: ";
    if (errors.compare(prefix.size(), 3, "DIR") == 0) errors.replace(prefix.size(), 3, orv.path);
    if (errors.compare(prefix.size(), 2, "SF") == 0) errors.replace(prefix.size(), 2, sf.path);
    EXPECT_EQ(r.errors, errors);
    EXPECT_EQ(read_tree(orv.path), before);
  }
}
