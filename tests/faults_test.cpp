// Real faults during a conversion: a file system that fills up, board files
// and folders the run may not read or write, and (where no real fault can be
// made) failing host calls. After each the run must end with status 1 and the
// message that names the fault, and the board must hold exactly what the test
// says: whole records only, and never a changed record of the users that were
// there before.
#include <gtest/gtest.h>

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
#include "converter/run.h"
#include "platform/posix_calls.h"
#include "tests/support/child_run.h"
#include "tests/support/conversion_fixture.h"

namespace fs = std::filesystem;

namespace {

const size_t BANNER_LINES = 3;
const std::string BANNER =
    "BRELMOXA- Spitfire 3.x to Orvale 5.x Conversion Program\n"
    "Appends every Spitfire user to the Orvale user files and name indexes\n"
    "\n";

// Runs the program with every file it writes limited to limit bytes, as on a
// disk that is full from there on: writes past the limit fail (EFBIG; the
// signal that would kill the program is ignored, as a full disk sends none).
ProgramResult run_with_file_size_limit(const std::string& sf, const std::string& orv, rlim_t limit) {
  return run_program(BRELMOXA_BINARY, {sf, orv}, "", [limit] {
    signal(SIGXFSZ, SIG_IGN);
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
  size_t index_lines;      // index progress lines before the message
  size_t users_records;    // whole records USERS.DAT holds afterwards
  size_t sup_records;      // whole records USERS.SUP holds afterwards
  size_t sup_size;
  // USERS.IDX afterwards: the first bytes of the clean run's file, or the
  // file as it was when this is npos.
  size_t user_index_bytes;
};

ConversionFixture two_users_and_six_to_convert() {
  ConversionFixture f;
  f.board.conferences = 2;
  f.board.file_areas = 3;
  f.board.users = numbered_board_users(2);
  f.source = numbered_spitfire_users(6);
  return f;
}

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
  const size_t keep = std::string::npos;
  return {
      // Records 1-5 fit; the write of record 6 gets no byte on disk.
      {"USERS.DAT full at a record's start", two_users_and_six_to_convert(), 5 * 256,
       "Disk write error: USERS.DAT", 3, 0, 5, 5, 26, keep},
      // The write of record 6 gets 100 bytes on disk, which the run cuts off.
      {"USERS.DAT full inside a record", two_users_and_six_to_convert(), 5 * 256 + 100,
       "Disk write error: USERS.DAT", 3, 0, 5, 5, 26, keep},
      // User 3 is written, its supplement record gets 500 bytes, cut off again.
      {"USERS.SUP full inside a record", wide_supplement_records(), 2500, "Disk write error: USERS.SUP", 2,
       0, 3, 2, 1000, keep},
      // Nothing to convert: the only writes are the saves of the indexes.
      {"USERS.IDX full while it is saved", sixty_users_nothing_to_convert(), 200,
       "Disk write error: USERS.IDX", 0, 2, 60, 0, 0, 200},
  };
}

}  // namespace

TEST(DiskFull, EndsWithTheWriteErrorAndLeavesWholeRecordsOnly) {
  for (const DiskFullCase& c : disk_full_cases()) {
    SCOPED_TRACE(c.what);
    CleanRun clean = clean_run(c.fixture);
    ScratchDir sf, orv;
    lay_out_fixture(c.fixture, sf.path, orv.path);
    std::map<std::string, Bytes> before = read_tree(orv.path);

    ProgramResult r = run_with_file_size_limit(sf.path, orv.path, c.limit);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, first_lines(clean.output, BANNER_LINES + c.converted_lines) +
                            (c.index_lines > 0 ? "Sorting New User Index File\nSaving New User Index File\n" : "") +
                            c.message);
    std::map<std::string, Bytes> after = read_tree(orv.path);
    EXPECT_EQ(after["MWORK/USERS.DAT"], prefix(clean.board["MWORK/USERS.DAT"], c.users_records * 256));
    EXPECT_EQ(after["MWORK/USERS.SUP"], prefix(clean.board["MWORK/USERS.SUP"], c.sup_records * c.sup_size));
    Bytes user_index = c.user_index_bytes == std::string::npos
                           ? before["MWORK/USERS.IDX"]
                           : prefix(clean.board["MWORK/USERS.IDX"], c.user_index_bytes);
    EXPECT_EQ(after["MWORK/USERS.IDX"], user_index);
    for (const char* untouched : {"SYSDAT1.DAT", "MWORK/MCONF.DAT", "MWORK/FAREA.DAT", "MWORK/ALIAS.IDX"})
      EXPECT_EQ(after[untouched], before[untouched]) << untouched;
    EXPECT_EQ(after.size(), before.size());
  }
}

namespace {

// A file system of 64 KiB, mounted for one test and gone with it.
struct SmallFileSystem {
  ScratchDir mount_point;
  bool mounted = false;
  std::string error;
  SmallFileSystem() {
    mounted = mount("tmpfs", mount_point.path.c_str(), "tmpfs", 0, "size=64k") == 0;
    if (!mounted) error = strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted) umount2(mount_point.path.c_str(), MNT_DETACH);
  }
};

}  // namespace

// A real full disk: the file system runs out of space a page at a time, and
// the space a cut record gave back may be taken again by the next try. The
// run still stops at a whole record, and the board holds a prefix of what a
// run with room would have written.
TEST(DiskFull, OnASmallFileSystemTheRunStopsAtAWholeRecord) {
  SmallFileSystem fs;
  if (!fs.mounted) GTEST_SKIP() << "cannot mount a small file system here (" << fs.error << "); the file size limit stands in";
  ConversionFixture fixture = two_users_and_six_to_convert();
  fixture.source = numbered_spitfire_users(400);  // 100 KiB of user records
  CleanRun clean = clean_run(fixture);
  ScratchDir sf;
  std::string orv = fs.mount_point / "board";
  lay_out_fixture(fixture, sf.path, orv);
  std::map<std::string, Bytes> before = read_tree(orv);

  ProgramResult r = run_program(BRELMOXA_BINARY, {sf.path, orv});

  std::map<std::string, Bytes> after = read_tree(orv);
  size_t users_bytes = after["MWORK/USERS.DAT"].size();
  size_t sup_bytes = after["MWORK/USERS.SUP"].size();
  ASSERT_EQ(users_bytes % 256, 0u) << "a user record is partly written";
  ASSERT_EQ(sup_bytes % 26, 0u) << "a supplement record is partly written";
  size_t users = users_bytes / 256;
  size_t sups = sup_bytes / 26;
  bool users_full = r.output.ends_with("Disk write error: USERS.DAT");
  EXPECT_EQ(r.status, 1);
  ASSERT_TRUE(users_full || r.output.ends_with("Disk write error: USERS.SUP")) << r.output.substr(r.output.size() - 60);
  // A user is reported once both of its records are written; the one whose
  // supplement record did not fit is in USERS.DAT without it.
  EXPECT_EQ(users, users_full ? sups : sups + 1);
  EXPECT_LT(sups, 2u + 400u);
  EXPECT_EQ(r.output, first_lines(clean.output, BANNER_LINES + sups - 2) +
                          (users_full ? "Disk write error: USERS.DAT" : "Disk write error: USERS.SUP"));
  EXPECT_EQ(after["MWORK/USERS.DAT"], prefix(clean.board["MWORK/USERS.DAT"], users_bytes));
  EXPECT_EQ(after["MWORK/USERS.SUP"], prefix(clean.board["MWORK/USERS.SUP"], sup_bytes));
  for (const char* untouched : {"SYSDAT1.DAT", "MWORK/MCONF.DAT", "MWORK/FAREA.DAT", "MWORK/USERS.IDX", "MWORK/ALIAS.IDX"})
    EXPECT_EQ(after[untouched], before[untouched]) << untouched;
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
       "Unable to open: MCONF.DAT", "/MWORK/MCONF.DAT"},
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
    EXPECT_EQ(r.errors, (message == c.message ? orv.path : sf.path) + c.host_file + ": permission denied\n");
    fs::permissions(orv.path + "/MWORK", fs::perms::owner_all, fs::perm_options::add);
    if (message == "Unable to open: USERS.SUP") before.erase("MWORK/USERS.SUP");
    EXPECT_EQ(read_tree(orv.path), before);
  }
}

// ---------------------------------------------------------------- injected faults

namespace {

// Faults no real file system can be made to show on cue: the save of ALIAS.IDX
// failing while USERS.IDX (written just before, as long) succeeded; a close
// that reports the loss of written data; a source file that cannot be read.
struct Injection {
  const char* file;  // the fault strikes descriptors opened on this file
  bool for_writing;  // ... opened to be written (the index saves) or read
  enum { WRITE, CLOSE, READ } call;
};

Injection injection;
std::vector<int> doomed;  // descriptors the fault strikes

bool is_doomed(int fd) { return std::find(doomed.begin(), doomed.end(), fd) != doomed.end(); }

int watching_open(const char* path, int flags, mode_t mode) {
  int fd = host_calls_default.open(path, flags, mode);
  std::string p = path;
  bool writing = (flags & O_TRUNC) != 0;
  if (fd >= 0 && p.size() >= strlen(injection.file) &&
      p.compare(p.size() - strlen(injection.file), std::string::npos, injection.file) == 0 &&
      writing == injection.for_writing)
    doomed.push_back(fd);
  return fd;
}

ssize_t failing_pwrite(int fd, const void* buffer, size_t length, off_t offset) {
  if (injection.call == Injection::WRITE && is_doomed(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return host_calls_default.pwrite(fd, buffer, length, offset);
}

ssize_t failing_pread(int fd, void* buffer, size_t length, off_t offset) {
  if (injection.call == Injection::READ && is_doomed(fd)) {
    errno = EIO;
    return -1;
  }
  return host_calls_default.pread(fd, buffer, length, offset);
}

int failing_close(int fd) {
  bool fail = injection.call == Injection::CLOSE && is_doomed(fd);
  int result = host_calls_default.close(fd);
  if (!fail) return result;
  doomed.erase(std::find(doomed.begin(), doomed.end(), fd));
  errno = EIO;
  return -1;
}

struct InjectionCase {
  const char* what;
  Injection injection;
  const char* message;
  size_t lines_before_message;
  std::vector<std::string> as_after_clean_run;  // board files equal to the clean run's
  std::vector<std::string> as_before;           // board files unchanged
  size_t alias_index_bytes;                     // ALIAS.IDX length, when in neither list
};

std::vector<InjectionCase> injection_cases() {
  return {
      {"ALIAS.IDX cannot be written", {"ALIAS.IDX", true, Injection::WRITE}, "Disk write error: ALIAS.IDX",
       3 + 3 + 4,
       {"MWORK/USERS.DAT", "MWORK/USERS.SUP", "MWORK/USERS.IDX"},
       {"SYSDAT1.DAT", "MWORK/MCONF.DAT", "MWORK/FAREA.DAT"},
       0},
      {"closing USERS.IDX loses its data", {"USERS.IDX", true, Injection::CLOSE},
       "Disk write error: USERS.IDX", 3 + 3 + 2,
       {"MWORK/USERS.DAT", "MWORK/USERS.SUP", "MWORK/USERS.IDX"},
       {"SYSDAT1.DAT", "MWORK/MCONF.DAT", "MWORK/FAREA.DAT", "MWORK/ALIAS.IDX"},
       0},
      {"SFUSERS.DAT cannot be read", {"SFUSERS.DAT", false, Injection::READ}, "Disk read error: SFUSERS.DAT", 3,
       {},
       {"SYSDAT1.DAT", "MWORK/MCONF.DAT", "MWORK/FAREA.DAT", "MWORK/USERS.DAT", "MWORK/USERS.SUP",
        "MWORK/USERS.IDX", "MWORK/ALIAS.IDX"},
       0},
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
      injection = c.injection;
      host_calls.open = watching_open;
      host_calls.pwrite = failing_pwrite;
      host_calls.pread = failing_pread;
      host_calls.close = failing_close;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, first_lines(clean.output, c.lines_before_message) + c.message);
    std::map<std::string, Bytes> after = read_tree(orv.path);
    for (const std::string& name : c.as_after_clean_run) EXPECT_EQ(after[name], clean.board[name]) << name;
    for (const std::string& name : c.as_before) EXPECT_EQ(after[name], before[name]) << name;
    if (std::find(c.as_before.begin(), c.as_before.end(), "MWORK/ALIAS.IDX") == c.as_before.end()) {
      EXPECT_EQ(after["MWORK/ALIAS.IDX"].size(), c.alias_index_bytes);
    }
  }
}
