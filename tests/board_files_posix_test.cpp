// Board and Spitfire files that are not what they seem: a USERS.SUP laid out
// for other counts, files that are FIFOs, devices or sockets, opens that
// waiting cannot mend, a Spitfire directory beside one that differs only in
// case, a Spitfire file longer than any board, and the owner and permissions
// of the files a run creates.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "boardlib/dataset.h"
#include "boardlib/share.h"
#include "tests/support/board_builder.h"
#include "tests/support/child_run.h"
#include "tests/support/converter_runs.h"
#include "tests/support/forked_child.h"
#include "tests/support/share_fixture.h"

namespace fs = std::filesystem;

namespace {

// A hang in an open becomes the child's SIGALRM (status 142), not a stuck suite.
void alarm_in_child() { alarm(20); }

ProgramResult convert(const std::string& sf, const std::string& orv,
                      const std::function<void()>& in_child = alarm_in_child) {
  return run_program(BRELMOXA_BINARY, {sf, orv}, "", in_child);
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

void make_fifo(const std::string& path) {
  fs::remove(path);
  if (mkfifo(path.c_str(), 0666) != 0) throw std::runtime_error("mkfifo failed: " + path);
}

void make_link(const std::string& target, const std::string& path) {
  fs::remove(path);
  if (symlink(target.c_str(), path.c_str()) != 0) throw std::runtime_error("symlink failed: " + path);
}

// A listening Unix socket at path, closed when the object goes.
struct SocketFile {
  explicit SocketFile(const std::string& path) {
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) throw std::runtime_error("no socket");
    strcpy(address.sun_path, path.c_str());
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("bind failed: " + path);
  }
  ~SocketFile() { close(fd); }
  int fd;
};

BoardSetup board_with_users(int users, int conferences, int file_areas) {
  BoardSetup setup;
  setup.conferences = conferences;
  setup.file_areas = file_areas;
  setup.users = numbered_users(users);
  return setup;
}

}  // namespace

// ---------------------------------------------------------------- USERS.SUP laid out for other counts

// With MCONF.DAT missing, or holding fewer conferences than USERS.SUP was laid
// out for, the new users' supplement records would land on existing users'
// ones: the run stops before the Spitfire file is even opened.
TEST(SupplementLayout, RecordsPastTheLastUserAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    std::function<void(const std::string& mwork)> damage;
    std::string detail;
  };
  const Case cases[] = {
      {"MCONF.DAT missing", [](const std::string& mwork) { fs::remove(mwork + "/MCONF.DAT"); },
       "USERS.SUP holds 42 records of 4 bytes (0 conferences x 10 + 2 file areas x 2) for 5 users"},
      {"one conference fewer", [](const std::string& mwork) { fs::resize_file(mwork + "/MCONF.DAT", 2 * 256); },
       "USERS.SUP holds 7 records of 24 bytes (2 conferences x 10 + 2 file areas x 2) for 5 users"},
      {"FAREA.DAT missing, one user", [](const std::string& mwork) {
         fs::remove(mwork + "/FAREA.DAT");
         fs::resize_file(mwork + "/USERS.DAT", 256);
       },
       "USERS.SUP holds 5 records of 30 bytes (3 conferences x 10 + 0 file areas x 2) for 1 user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir sf, orv;
    build_board(orv.path, board_with_users(5, 3, 2));  // 34-byte supplement records
    write_spitfire_users(sf.path, {live_user("ANN ABLE")});
    c.damage(orv / "MWORK");
    std::map<std::string, Bytes> before = read_tree(orv.path);

    ProgramResult r = convert(sf.path, orv.path);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, BANNER + "Supplement records past the last user: USERS.SUP");
    EXPECT_EQ(r.errors, "brelmoxa: " + c.detail +
                            " in USERS.DAT: it was laid out for other counts of conferences or file areas than "
                            "MCONF.DAT and FAREA.DAT hold; see boardcheck " +
                            orv.path + "\n");
    std::map<std::string, Bytes> after = read_tree(orv.path);
    for (const char* created : {"MWORK/MCONF.DAT", "MWORK/FAREA.DAT"})
      if (before.count(created) == 0 && after.count(created) == 1 && after[created].empty()) after.erase(created);
    EXPECT_EQ(after, before) << "only an empty file the open creates may be new";
  }
}

// A USERS.SUP shorter than the users, or ending in part of a record, is no
// sign of other counts: it is written as it always was.
TEST(SupplementLayout, AShorterSupplementOrAPartialLastRecordIsWrittenAsBefore) {
  for (size_t length : {5u * 34 - 34, 5u * 34 + 33, 0u}) {
    SCOPED_TRACE(length);
    ScratchDir sf, orv;
    build_board(orv.path, board_with_users(5, 3, 2));
    fs::resize_file(orv / "MWORK/USERS.SUP", length);
    write_spitfire_users(sf.path, {live_user("ANN ABLE")});
    ProgramResult r = convert(sf.path, orv.path);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, BANNER + converted_lines({"Ann Able"}) + INDEX_LINES);
    EXPECT_EQ(read_file(orv / "MWORK/USERS.SUP").size(), std::max<size_t>(length, 6 * 34));
  }
}

// ---------------------------------------------------------------- only regular files

// Whatever stands where a file should be, the open answers at once: a FIFO
// is never waited on (with or without a program at its other end), a device
// is never written to, and none of them counts as missing (which would make
// the caller create it).
TEST(RegularFiles, AnythingElseIsRefusedAtOnceInEveryMode) {
  ScratchDir dir;
  make_fifo(dir / "FIFO.DAT");
  make_fifo(dir / "READ.DAT");
  int reader = open((dir / "READ.DAT").c_str(), O_RDONLY | O_NONBLOCK);  // the FIFO's other end
  ASSERT_GE(reader, 0);
  make_link("/dev/null", dir / "NULL.DAT");
  SocketFile socket_file(dir / "SOCKET.DAT");
  make_dir(dir / "DIR.DAT");
  struct Case {
    const char* name;
    int error;
    const char* reason;
  };
  const Case cases[] = {
      {"FIFO.DAT", ENXIO, "not a regular file (a FIFO)"},
      {"READ.DAT", ENXIO, "not a regular file (a FIFO)"},
      {"NULL.DAT", ENXIO, "not a regular file (a character device)"},
      {"SOCKET.DAT", ENXIO, "not a regular file (a socket)"},
      {"DIR.DAT", EISDIR, "a directory, not a file"},
  };
  for (const Case& c : cases) {
    for (const char* mode : {"rb", "r+b", "wb", "w+b"}) {
      SCOPED_TRACE(std::string(c.name) + " " + mode);
      start_shared();
      CountedPauses pauses;
      alarm(20);
      FILE* stream = share_open((dir / c.name).c_str(), mode, SHARE_DENY_NONE);
      alarm(0);
      EXPECT_EQ(stream, nullptr);
      if (stream != nullptr) fclose(stream);
      EXPECT_EQ(errno, c.error);
      EXPECT_EQ(CountedPauses::count, 0);
      EXPECT_EQ(fatal_detail(), dir / c.name + ": " + c.reason);
    }
  }
  close(reader);
  EXPECT_EQ(read_file(dir / "NULL.DAT").size(), 0u);
}

// The board's files and the Spitfire file, each in turn something else: the
// run ends with the file's usual message and the reason on standard error,
// before anything is written. A board file that is a link to a device is
// refused as the link it is, before the device is ever opened.
TEST(RegularFiles, TheRunRefusesABoardOrSpitfireFileThatIsNotOne) {
  struct Case {
    const char* what;
    std::function<void(const std::string& sf, const std::string& orv)> replace;
    std::string message;  // "" for the Spitfire file's message
    std::string host_file;
    const char* reason;
  };
  const Case cases[] = {
      {"SFUSERS.DAT a FIFO", [](auto& sf, auto&) { make_fifo(sf + "/WORK/SFUSERS.DAT"); }, "",
       "/WORK/SFUSERS.DAT", "not a regular file (a FIFO)"},
      {"SFUSERS.DAT a link to /dev/null", [](auto& sf, auto&) { make_link("/dev/null", sf + "/WORK/SFUSERS.DAT"); },
       "", "/WORK/SFUSERS.DAT", "not a regular file (a character device)"},
      {"USERS.DAT a link to /dev/null", [](auto&, auto& orv) { make_link("/dev/null", orv + "/MWORK/USERS.DAT"); },
       "Unable to open: USERS.DAT", "/MWORK/USERS.DAT", "a symbolic link, refused"},
      {"SYSDAT1.DAT a FIFO", [](auto&, auto& orv) { make_fifo(orv + "/SYSDAT1.DAT"); },
       "Unable to open: SYSDAT1.DAT", "/SYSDAT1.DAT", "not a regular file (a FIFO)"},
      {"USERS.IDX a FIFO", [](auto&, auto& orv) { make_fifo(orv + "/MWORK/USERS.IDX"); },
       "Unable to open: USERS.IDX", "/MWORK/USERS.IDX", "not a regular file (a FIFO)"},
      {"MCONF.DAT a link to /dev/zero", [](auto&, auto& orv) { make_link("/dev/zero", orv + "/MWORK/MCONF.DAT"); },
       "Unable to open: MCONF.DAT", "/MWORK/MCONF.DAT", "a symbolic link, refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir sf, orv;
    build_board(orv.path, board_with_users(17, 1, 1));
    write_spitfire_users(sf.path, {live_user("ANN ABLE")});
    c.replace(sf.path, orv.path);
    std::map<std::string, Bytes> before = read_tree(orv.path);

    ProgramResult r = convert(sf.path, orv.path);

    bool source = c.message.empty();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, BANNER + (source ? "Unable to open: " + upper(sf.path) + "\\WORK\\SFUSERS.DAT\n" : c.message));
    EXPECT_EQ(r.errors, "brelmoxa: " + (source ? sf.path : orv.path) + c.host_file + ": " + c.reason + "\n");
    EXPECT_EQ(read_tree(orv.path), before);
  }
}

// A USERS.IDX that is a FIFO on a board with no users yet (which reads no
// index at the start) is refused before the run's first change, with a
// program at the FIFO's other end or without one: nothing is written into it.
TEST(RegularFiles, AnIndexThatIsAFifoAtTheSaveIsRefused) {
  for (bool with_reader : {false, true}) {
    SCOPED_TRACE(with_reader ? "with a reader" : "without a reader");
    ScratchDir sf, orv;
    build_board(orv.path, BoardSetup{});
    make_fifo(orv / "MWORK/USERS.IDX");
    int reader = with_reader ? open((orv / "MWORK/USERS.IDX").c_str(), O_RDONLY | O_NONBLOCK) : -1;
    write_spitfire_users(sf.path, {live_user("ANN ABLE")});

    ProgramResult r = convert(sf.path, orv.path);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, BANNER + "Unable to open: USERS.IDX");
    EXPECT_EQ(r.errors, "brelmoxa: " + orv / "MWORK/USERS.IDX: not a regular file (a FIFO)\n");
    EXPECT_EQ(read_file(orv / "MWORK/USERS.DAT").size(), 0u);
    if (reader >= 0) {
      char byte;
      EXPECT_EQ(read(reader, &byte, 1), 0) << "the run wrote into the FIFO";
      close(reader);
    }
  }
}

// ---------------------------------------------------------------- what waiting cannot mend

// A refusal that waiting cannot mend fails the first attempt, says why on
// standard error, and is never taken for a missing file.
TEST(Opens, AFailureWaitingCannotMendFailsAtOnce) {
  ScratchDir dir;
  make_link(dir / "LOOP.DAT", dir / "LOOP.DAT");
  write_file(dir / "LOCKED.DAT", bytes_of("x"));
  fs::permissions(dir / "LOCKED.DAT", fs::perms::none);
  hand_over_to_unprivileged_user(dir.path);
  struct Case {
    std::string name;
    int error;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"LOOP.DAT", ELOOP, "a loop of symbolic links"},
      {"LOCKED.DAT", EACCES, "permission denied"},
      {std::string(300, 'N'), ENOENT, "name too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    if (c.error == EACCES && !unprivileged_run_possible()) continue;
    ProgramResult r = run_in_forked_child([&] {
      if (c.error == EACCES) become_unprivileged();
      start_shared();
      CountedPauses pauses;
      FILE* stream = share_open((dir / c.name).c_str(), "r+b", SHARE_DENY_NONE);
      printf("%d %d %d\n%s", stream == nullptr, errno == c.error, CountedPauses::count, fatal_detail().c_str());
      return 0;
    });
    EXPECT_EQ(r.output, "1 1 0\n" + dir / c.name + ": " + c.reason);
  }
}

// ---------------------------------------------------------------- directories as typed

// With sf/ and SF/ side by side, the directory typed is the one converted; a
// typed directory that does not exist is found ignoring case; the names below
// it are found the DOS way; the message keeps its upper-cased path.
TEST(TypedDirectories, TheSpitfireDirectoryIsUsedAsTyped) {
  ScratchDir top, orv_lower, orv_upper, orv_other, orv_missing;
  write_spitfire_users(top / "sf", {live_user("LOWER CASE")});
  write_spitfire_users(top / "SF", {live_user("UPPER CASE"), live_user("UPPER TWO")});
  fs::rename(top / "sf/WORK", top / "sf/work");
  fs::rename(top / "sf/work/SFUSERS.DAT", top / "sf/work/sfusers.dat");
  struct Case {
    std::string typed;
    const ScratchDir& board;
    std::string converted;  // "" for the message
  };
  const Case cases[] = {
      {top / "sf", orv_lower, "Lower Case"},
      {top / "SF", orv_upper, "Upper Case\nConverted: Upper Two"},
      {top / "Sf", orv_other, "Upper Case\nConverted: Upper Two"},  // not there: the first match in byte order
      {top / "gone", orv_missing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    build_board(c.board.path, BoardSetup{});
    ProgramResult r = convert(c.typed, c.board.path);
    if (c.converted.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.output, BANNER + "Unable to open: " + upper(c.typed) + "\\WORK\\SFUSERS.DAT\n");
      EXPECT_EQ(r.errors, "brelmoxa: " + c.typed + "/WORK/SFUSERS.DAT: no such file or directory\n");
    } else {
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_EQ(r.output, BANNER + converted_lines({c.converted}) + INDEX_LINES);
    }
  }
  // The preview reads the same file, and shows the path as typed.
  ScratchDir orv;
  build_board(orv.path, BoardSetup{});
  ProgramResult preview = run_program(BOARDCHECK_BINARY, {"--preview", top / "sf", orv.path});
  std::string head = "Preview: " + top / "sf" + "\\WORK\\SFUSERS.DAT onto the board in " + orv.path +
                     "\nSFUSERS.DAT: 1 record: 1 to convert, 0 to skip\n";
  EXPECT_EQ(preview.output.substr(0, head.size()), head);
}

// ---------------------------------------------------------------- counts in 64 bits

// A Spitfire file longer than any board can take is "Too many users", never
// a count that wrapped: past 2^32 records it is refused before a record is
// read, and a long file of users is refused once its users outrun the board's
// room, without reading on to its end.
TEST(SourceCounts, AFileLongerThanTheBoardCanTakeIsTooManyUsers) {
  struct Case {
    int64_t records;
    std::string detail;
  };
  const Case cases[] = {
      {(int64_t{1} << 32) + 5, "SFUSERS.DAT holds 4294967301 records, more than the 2147483647 a conversion can read"},
      {(int64_t{1} << 31), "SFUSERS.DAT holds 2147483648 records, more than the 2147483647 a conversion can read"},
      {(int64_t{1} << 31) - 1,
       "USERS.DAT holds 2 users and takes at most 32767; SFUSERS.DAT has more than 32765 users to convert "
       "(2147483647 records): delete users on either board until the two make at most 32767"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    ScratchDir sf, orv;
    build_board(orv.path, board_with_users(2, 0, 0));
    write_spitfire_users(sf.path, {});
    std::map<std::string, Bytes> before = read_tree(orv.path);
    // Sparse: every record is zero bytes, a live user with an empty name.
    fs::resize_file(sf / "WORK/SFUSERS.DAT", static_cast<uintmax_t>(c.records) * 315);
    ProgramResult r = convert(sf.path, orv.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, BANNER + "Too many users: USERS.DAT");
    EXPECT_EQ(r.errors, "brelmoxa: " + c.detail + "\n");
    fs::resize_file(sf / "WORK/SFUSERS.DAT", 0);
    EXPECT_EQ(read_tree(orv.path), before);
  }
}

// Skipped records take no room: a file longer than the room converts when
// its live users fit, as it always did.
TEST(SourceCounts, SkippedRecordsTakeNoRoom) {
  ScratchDir sf, orv;
  build_board(orv.path, board_with_users(32766, 0, 0));
  SpitfireUser skipped = live_user("GONE");
  skipped.skip = 1;
  write_spitfire_users(sf.path, {skipped, skipped, live_user("LAST ONE"), skipped});
  ProgramResult r = convert(sf.path, orv.path);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, BANNER + converted_lines({"Last One"}) + INDEX_LINES);
}

// ---------------------------------------------------------------- created files fit the board

namespace {

struct Ownership {
  uid_t owner;
  gid_t group;
  mode_t permissions;
  bool operator==(const Ownership&) const = default;
};

Ownership ownership_of(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path);
  return Ownership{info.st_uid, info.st_gid, static_cast<mode_t>(info.st_mode & 07777)};
}

void set_ownership(const std::string& path, const Ownership& o) {
  if (chown(path.c_str(), o.owner, o.group) != 0 || chmod(path.c_str(), o.permissions) != 0)
    throw std::runtime_error("cannot set the ownership of " + path);
}

std::ostream& operator<<(std::ostream& out, const Ownership& o) {
  return out << o.owner << ":" << o.group << " " << std::oct << o.permissions << std::dec;
}

}  // namespace

// Every file the run creates takes USERS.DAT's owner, group and permission
// bits (SYSDAT1.DAT's when USERS.DAT is not there yet); the files that were
// there keep their own. Run as root, the model belongs to another account,
// as on a board a file server's user owns.
TEST(CreatedFiles, TakeTheOwnerGroupAndPermissionsOfTheBoardsUserFile) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs root";
  struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const Ownership model = {nobody->pw_uid, nobody->pw_gid, 0660};
  const std::vector<std::string> made = {"MWORK/MCONF.DAT", "MWORK/FAREA.DAT", "MWORK/USERS.SUP",
                                         "MWORK/USERS.IDX", "MWORK/ALIAS.IDX"};
  for (const char* model_file : {"MWORK/USERS.DAT", "SYSDAT1.DAT"}) {
    SCOPED_TRACE(model_file);
    ScratchDir sf, orv;
    build_board(orv.path, BoardSetup{});
    write_spitfire_users(sf.path, {live_user("ANN ABLE")});
    std::vector<std::string> created = made;
    for (const std::string& f : made) fs::remove(orv / f);
    if (std::string(model_file) == "SYSDAT1.DAT") {
      fs::remove(orv / "MWORK/USERS.DAT");
      created.push_back("MWORK/USERS.DAT");
    }
    set_ownership(orv / model_file, model);
    Ownership mwork = ownership_of(orv / "MWORK");

    ProgramResult r = convert(sf.path, orv.path);

    ASSERT_EQ(r.status, 0) << r.output;
    for (const std::string& f : created) EXPECT_EQ(ownership_of(orv / f), model) << f;
    EXPECT_EQ(ownership_of(orv / model_file), model);
    EXPECT_EQ(ownership_of(orv / "MWORK"), mwork);
  }
}

// A run that has given up root cannot give a file away, but it still gives
// the files it creates the model's permission bits, whatever its umask.
TEST(CreatedFiles, AnUnprivilegedRunStillTakesThePermissionBits) {
  if (!unprivileged_run_possible()) GTEST_SKIP() << "cannot give up root for user 'nobody'";
  ScratchDir sf, orv;
  build_board(orv.path, BoardSetup{});
  write_spitfire_users(sf.path, {live_user("ANN ABLE")});
  fs::remove(orv / "MWORK/USERS.SUP");
  fs::remove(orv / "MWORK/ALIAS.IDX");
  hand_over_to_unprivileged_user(sf.path);
  hand_over_to_unprivileged_user(orv.path);
  fs::permissions(orv / "MWORK/USERS.DAT", static_cast<fs::perms>(0604));
  Ownership model = ownership_of(orv / "MWORK/USERS.DAT");
  Ownership index_before = ownership_of(orv / "MWORK/USERS.IDX");

  ProgramResult r = convert(sf.path, orv.path, [] {
    alarm_in_child();
    umask(077);
    become_unprivileged();
  });

  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(ownership_of(orv / "MWORK/USERS.SUP"), model);
  EXPECT_EQ(ownership_of(orv / "MWORK/ALIAS.IDX"), model);
  EXPECT_EQ(ownership_of(orv / "MWORK/USERS.IDX"), index_before) << "a file that was there keeps its own";
}
