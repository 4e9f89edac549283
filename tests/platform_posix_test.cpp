// The POSIX host layer: DOS paths on a case-sensitive host, opens that tell a
// missing file from a busy one, locks that behave like a DOS handle's, and the
// facts of an open file.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "tests/support/host_faults.h"
#include "tests/support/lock_holder.h"
#include "tests/support/platform_fixture.h"
#include "tests/support/scratch.h"

namespace {

// The descriptor of this process that has path open, or -1.
int open_descriptor_of(const std::string& path) {
  char wanted[PATH_MAX];
  // The targets under /proc/self/fd are resolved paths, so path is resolved the same way before
  // comparing. A path that does not exist ends here with -1, the same answer as a file nobody has
  // open, so a caller that wants to prove a file closed must see to it that the file still exists.
  if (realpath(path.c_str(), wanted) == nullptr) return -1;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  int found = -1;
  while (struct dirent* entry = readdir(fds)) {
    char target[PATH_MAX];
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    // The entries "." and ".." are directories, not links, so readlink fails on them and they are
    // passed over.
    if (length <= 0) continue;
    // readlink writes no terminator; the byte held back from its size argument leaves room for
    // this one.
    target[length] = 0;
    if (std::strcmp(target, wanted) == 0) found = atoi(entry->d_name);
  }
  closedir(fds);
  return found;
}

}  // namespace

// ---------------------------------------------------------------- DOS paths

TEST(DosPath, MapsOntoTheEntriesThatExist) {
  struct Case {
    const char* what;
    std::vector<std::string> on_disk;  // files, relative to the scratch dir
    std::string dos_tail;              // appended to the scratch dir as formed
    std::string expected;              // relative to the scratch dir
  };
  // In the case with three spellings none is exactly USERS.DAT, so byte order decides: "USERS.dat"
  // sorts before "Users.dat" and "users.DAT" because upper-case letters come before lower-case
  // ones. In the case of the missing USERS.SUP the directory is still matched, giving mwork, while
  // the last name keeps the case it was asked for in.
  const std::vector<Case> cases = {
      {"single backslashes", {"MWORK/USERS.DAT"}, "\\MWORK\\USERS.DAT", "MWORK/USERS.DAT"},
      {"doubled backslashes are one separator", {"MWORK/USERS.DAT"}, "\\\\MWORK\\\\\\USERS.DAT", "MWORK/USERS.DAT"},
      {"forward slashes separate too", {"MWORK/USERS.DAT"}, "/MWORK\\/USERS.DAT", "MWORK/USERS.DAT"},
      {"lower-case names found through upper-case ones", {"mwork/users.dat"}, "\\MWORK\\USERS.DAT", "mwork/users.dat"},
      {"mixed case on disk", {"MWork/Users.Dat"}, "\\MWORK\\USERS.DAT", "MWork/Users.Dat"},
      {"an exact name wins over a case twin", {"MWORK/users.dat", "MWORK/USERS.DAT"}, "\\MWORK\\users.dat", "MWORK/users.dat"},
      {"first case match in byte order of names",
       {"MWORK/users.DAT", "MWORK/Users.dat", "MWORK/USERS.dat"}, "\\MWORK\\USERS.DAT", "MWORK/USERS.dat"},
      {"a missing last component is kept as formed", {"mwork/users.dat"}, "\\MWORK\\USERS.SUP", "mwork/USERS.SUP"},
      {"nothing below a missing directory is looked up", {"other/x"}, "\\MWORK\\USERS.DAT", "MWORK/USERS.DAT"},
      {"a trailing separator names the directory", {"mwork/x"}, "\\MWORK\\", "mwork"},
  };
  for (const Case& c : cases) {
    // Each case gets a directory of its own, since a spelling left over from an earlier case could
    // be matched instead.
    ScratchDir dir;
    for (const std::string& f : c.on_disk) {
      make_dir((dir / f).substr(0, (dir / f).rfind('/')));
      touch(dir / f);
    }
    EXPECT_EQ(host_map_path(dos(dir.path, c.dos_tail).c_str()), dir / c.expected) << c.what;
  }
}

TEST(DosPath, LeadingSeparatorIsTheRootAndRelativePathsStayRelative) {
  EXPECT_EQ(host_map_path("\\tmp"), "/tmp");
  // Nothing matches a directory of this name, so the names come back as formed and only the
  // separators change, with no directory put in front.
  EXPECT_EQ(host_map_path("NO-SUCH-DIR\\\\FILE.DAT"), "NO-SUCH-DIR/FILE.DAT");
}

// Names differing in case only are different files on a POSIX host alone.
TEST(DosPath, CreatesUnderTheFormedNameInTheResolvedDirectory) {
  ScratchDir dir;
  make_dir(dir / "mwork");
  FILE* stream = host_open(dos(dir.path, "\\\\MWORK\\USERS.SUP").c_str(), "w+b", SHARE_DENY_NONE);
  ASSERT_NE(stream, nullptr);
  fclose(stream);
  // The directory was found as mwork, while the new file takes its name from the request, upper
  // case included.
  EXPECT_EQ(list_files(dir.path), std::vector<std::string>{"mwork/USERS.SUP"});
  EXPECT_FALSE(file_exists(dir / "MWORK"));
}

TEST(DosPath, LongPathsAreNeverCut) {
  ScratchDir dir;
  std::string host = dir.path;
  std::string formed = dir.path;
  for (int level = 0; level < 16; ++level) {  // well past the 80 characters of a DOS path
    host += "/directory-level-" + std::to_string(level);
    formed += "\\DIRECTORY-LEVEL-" + std::to_string(level);
  }
  make_dir(host);
  // Each level adds 17 characters and its number: 16 * 17 + 22 digits = 294, so the length holds
  // however short the scratch path is.
  ASSERT_GT(formed.size(), 250u);
  FILE* stream = host_open((formed + "\\\\USERS.DAT").c_str(), "w+b", SHARE_DENY_NONE);
  ASSERT_NE(stream, nullptr);
  fclose(stream);
  // Looking under the lower-case path shows that all 16 upper-case components were matched to the
  // directories on disk.
  EXPECT_TRUE(file_exists(host + "/USERS.DAT"));
}

// ---------------------------------------------------------------- opens

TEST(HostOpen, DescriptorsAreCloseOnExec) {
  ScratchDir dir;
  std::string path = dir / "F.DAT";
  touch(path);
  FILE* stream = host_open(path.c_str(), "r+b", SHARE_DENY_NONE);
  ASSERT_NE(stream, nullptr);
  int fd = open_descriptor_of(path);
  ASSERT_GE(fd, 0);
  // With this flag set, a program started through exec does not inherit the open file.
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  fclose(stream);
}

TEST(HostOpen, InterruptedCallsAreMadeAgain) {
  ScratchDir dir;
  std::string path = dir / "F.DAT";
  touch(path, "0123456789");
  HostFaults faults;

  HostFaults::interrupt(HostCall::OPEN, 3);
  FILE* stream = host_open(path.c_str(), "r+b", SHARE_DENY_NONE);
  ASSERT_NE(stream, nullptr);
  // Three interrupted calls and the one that succeeds make four.
  EXPECT_EQ(HostFaults::count(HostCall::OPEN), 4);

  HostFaults::interrupt(HostCall::PREAD, 3);
  char content[10];
  EXPECT_EQ(fread(content, 1, 10, stream), 10u);
  EXPECT_EQ(std::string(content, 10), "0123456789");
  // Only a lower bound here: the stream may read more than once to fill its buffer or find the end
  // of the file.
  EXPECT_GE(HostFaults::count(HostCall::PREAD), 4);

  HostFaults::interrupt(HostCall::PWRITE, 3);
  // C requires a reposition between reading and writing on an update stream; this one also puts
  // "AB" over the "01" at the start.
  fseek(stream, 0, SEEK_SET);
  EXPECT_EQ(fwrite("AB", 1, 2, stream), 2u);
  // The two bytes sit in the stream's buffer until this flush, which is where the interrupted
  // writes occur.
  EXPECT_EQ(fflush(stream), 0);
  EXPECT_EQ(read_file(path), bytes_of("AB23456789"));
  EXPECT_EQ(HostFaults::count(HostCall::PWRITE), 4);

  HostFaults::interrupt(HostCall::LOCK, 3);
  EXPECT_EQ(host_lock(stream, 0, 4), 0);
  EXPECT_FALSE(range_is_free(path, 0, 4));
  // The count is read before host_unlock, so that the unlock cannot add to it.
  EXPECT_EQ(HostFaults::count(HostCall::LOCK), 4);
  host_unlock(stream, 0, 4);
  fclose(stream);
}

// With SHARE_NO_LINKS, no mode of open reaches what a link in the last
// component names, or a file with a second name: the file outside keeps its
// bytes, nothing is created where a dangling link points, and the link stays.
// Without it, a link is followed as ever.
TEST(HostOpen, NoLinksRefusesEveryLinkInEveryMode) {
  enum Kind { SYMBOLIC, DANGLING, HARD };
  struct Case {
    const char* what;
    Kind kind;
    int error;  // for every mode but "w+xb", which finds the name taken
    const char* reason;
  };
  const Case cases[] = {
      {"a symbolic link to a file", SYMBOLIC, ELOOP, "a symbolic link, refused"},
      {"a symbolic link to nothing", DANGLING, ELOOP, "a symbolic link, refused"},
      {"a second name (a hard link)", HARD, EMLINK, "has 2 names (a hard link), refused"},
  };
  for (const Case& c : cases) {
    for (const char* mode : {"rb", "r+b", "wb", "w+b", "w+xb"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + mode);
      ScratchDir dir;
      std::string outside = dir / "OUTSIDE.DAT";
      std::string path = dir / "USERS.DAT";
      // For DANGLING the target is left out, so an open that followed the link in a creating mode
      // would bring OUTSIDE.DAT into being.
      if (c.kind != DANGLING) touch(outside, "outside");
      if (c.kind == HARD) {
        ASSERT_EQ(link(outside.c_str(), path.c_str()), 0);
      } else {
        ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
      }

      // Cleared so that the value checked below can only come from this open.
      errno = 0;
      EXPECT_EQ(host_open(path.c_str(), mode, SHARE_DENY_NONE | SHARE_NO_LINKS), nullptr);
      bool exclusive = std::string(mode) == "w+xb";
      // An exclusive create fails because the name exists at all, whatever it is, so EEXIST comes
      // before any question of links.
      EXPECT_EQ(errno, exclusive ? EEXIST : c.error);
      if (!exclusive) {
        EXPECT_EQ(host_open_failure(), path + ": " + c.reason);
      }
      EXPECT_FALSE(host_open_busy(errno));
      if (c.kind == DANGLING) {
        EXPECT_FALSE(file_exists(outside));
      } else {
        // The "wb" and "w+b" modes empty a file they open, so a link noticed only after such an
        // open would already have cost the outside file its bytes.
        EXPECT_EQ(read_file(outside), bytes_of("outside"));
      }
      struct stat info;
      // lstat looks at the name itself; stat would follow the link and fail on the dangling one.
      // For a hard link it is enough that the name still exists, as it is no symbolic link.
      ASSERT_EQ(lstat(path.c_str(), &info), 0);
      EXPECT_EQ(S_ISLNK(info.st_mode), c.kind != HARD);
    }
  }
  ScratchDir dir;
  touch(dir / "OUTSIDE.DAT", "outside");
  ASSERT_EQ(symlink((dir / "OUTSIDE.DAT").c_str(), (dir / "USERS.DAT").c_str()), 0);
  FILE* followed = host_open((dir / "USERS.DAT").c_str(), "rb", SHARE_DENY_NONE);
  EXPECT_NE(followed, nullptr);
  if (followed != nullptr) fclose(followed);
}

// ---------------------------------------------------------------- locks

TEST(HostLock, CoversExactlyTheRange) {
  ScratchDir dir;
  std::string path = dir / "F.DAT";
  touch(path, std::string(100, 'x'));
  FILE* stream = host_open(path.c_str(), "r+b", SHARE_DENY_NONE);
  ASSERT_NE(stream, nullptr);
  // Offset 10 and length 20 cover bytes 10 to 29, so 9 and 30 are the nearest bytes that must stay
  // free.
  ASSERT_EQ(host_lock(stream, 10, 20), 0);
  EXPECT_TRUE(range_is_free(path, 9, 1));
  EXPECT_FALSE(range_is_free(path, 10, 1));
  EXPECT_FALSE(range_is_free(path, 29, 1));
  EXPECT_TRUE(range_is_free(path, 30, 1));
  EXPECT_EQ(host_unlock(stream, 10, 20), 0);
  EXPECT_TRUE(range_is_free(path, 10, 20));
  fclose(stream);
}

TEST(HostLock, ExclusiveWhenWritableSharedWhenReadOnly) {
  ScratchDir dir;
  std::string path = dir / "F.DAT";
  touch(path, std::string(100, 'x'));

  FILE* reader = host_open(path.c_str(), "rb", SHARE_DENY_NONE);
  ASSERT_NE(reader, nullptr);
  // A POSIX write lock needs a descriptor open for writing, so a read-only stream can take only a
  // shared lock.
  ASSERT_EQ(host_lock(reader, 0, 50), 0);
  EXPECT_NO_THROW(LockHolder(path, 0, 50, false));  // other readers may share it
  EXPECT_FALSE(range_is_free(path, 0, 50));          // writers may not
  // Closing drops the shared lock, which would otherwise stand in the way of the writer's
  // exclusive one.
  fclose(reader);

  FILE* writer = host_open(path.c_str(), "r+b", SHARE_DENY_NONE);
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(host_lock(writer, 0, 50), 0);
  // The same kind of holder that the reader's lock let in is refused now, which shows that the
  // writable stream's lock is exclusive.
  EXPECT_THROW(LockHolder(path, 0, 50, false), std::runtime_error);
  fclose(writer);
}

TEST(HostLock, RefusedAtOnceWhileAnotherProgramHoldsTheBytes) {
  ScratchDir dir;
  std::string path = dir / "F.DAT";
  touch(path, std::string(100, 'x'));
  LockHolder other(path, 40, 10);
  FILE* stream = host_open(path.c_str(), "r+b", SHARE_DENY_NONE);
  ASSERT_NE(stream, nullptr);
  // Byte 45 lies within the held bytes 40 to 49. The call must fail without waiting: the holder
  // lets go only further down in this same thread, so a lock that waited would hang the test.
  EXPECT_EQ(host_lock(stream, 45, 1), -1);
  // Bytes 0 to 39 end right before the held range, so the two do not overlap.
  EXPECT_EQ(host_lock(stream, 0, 40), 0);
  other.release();
  EXPECT_EQ(host_lock(stream, 45, 1), 0);
  fclose(stream);
}

TEST(HostLock, ClosingAnotherStreamOfTheFileKeepsTheLock) {
  ScratchDir dir;
  std::string path = dir / "F.DAT";
  touch(path, std::string(100, 'x'));
  FILE* locked = host_open(path.c_str(), "r+b", SHARE_DENY_NONE);
  FILE* other = host_open(path.c_str(), "rb", SHARE_DENY_NONE);
  ASSERT_NE(locked, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(host_lock(locked, 0, 10), 0);
  // With traditional fcntl record locks, closing any descriptor of a file drops all the locks the
  // process has on it. This close would then free the range, although the locked stream is still
  // open.
  fclose(other);
  EXPECT_FALSE(range_is_free(path, 0, 10));
  fclose(locked);
  EXPECT_TRUE(range_is_free(path, 0, 10));
}

// ---------------------------------------------------------------- facts of an open file

// The streams are buffered on a POSIX host; on Windows every transfer goes to
// the file at once.
TEST(HostFile, LengthIsTheLengthOnDisk) {
  ScratchDir dir;
  std::string path = dir / "F.DAT";
  touch(path, "12345");
  FILE* stream = host_open(path.c_str(), "r+b", SHARE_DENY_NONE);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(host_length(stream), 5);
  fseek(stream, 0, SEEK_END);
  fwrite("678", 1, 3, stream);
  EXPECT_EQ(host_length(stream), 5);  // still in the stream's buffer
  fflush(stream);
  EXPECT_EQ(host_length(stream), 8);
  // The flush above has emptied the buffer, so no pending bytes can be written after the cut and
  // lengthen the file again.
  EXPECT_EQ(host_truncate(stream, 2), 0);
  EXPECT_EQ(host_length(stream), 2);
  fclose(stream);
}

TEST(HostFile, LastWriteTimeIsReadAndSetThroughTheHandle) {
  ScratchDir dir;
  std::string path = dir / "F.DAT";
  touch(path, "x");
  FILE* stream = host_open(path.c_str(), "rb", SHARE_DENY_NONE);
  ASSERT_NE(stream, nullptr);
  HostFileTime wanted = {946684800, 0};  // 2000-01-01 00:00:00 UTC
  // The stream is open for reading only, so setting the time must not depend on a writable
  // descriptor.
  ASSERT_EQ(host_set_time(stream, &wanted), 0);
  HostFileTime got = {0, 0};
  ASSERT_EQ(host_get_time(stream, &got), 0);
  EXPECT_EQ(got.seconds, wanted.seconds);
  EXPECT_EQ(got.nanoseconds, 0);
  fclose(stream);
  struct stat info;
  // Asked by path after the close, to show that the time is on the file itself and that closing
  // did not change it.
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 946684800);
}

TEST(HostFile, CloseAllClosesEveryStreamOfTheLayer) {
  ScratchDir dir;
  touch(dir / "A.DAT");
  touch(dir / "B.DAT");
  // The stream pointers are not kept, so only host_close_all can close these two files.
  ASSERT_NE(host_open((dir / "A.DAT").c_str(), "r+b", SHARE_DENY_NONE), nullptr);
  ASSERT_NE(host_open((dir / "B.DAT").c_str(), "rb", SHARE_DENY_NONE), nullptr);
  host_close_all();
  // Both files still exist, so -1 means that no descriptor has them open, not that the path failed
  // to resolve.
  EXPECT_EQ(open_descriptor_of(dir / "A.DAT"), -1);
  EXPECT_EQ(open_descriptor_of(dir / "B.DAT"), -1);
  host_close_all();  // nothing left: a second call is harmless
}

// A folder on the way that may not be searched hides what stands below it:
// that is neither a folder nor nothing, and errno says why.
TEST(HostFile, AFolderTheHostWillNotShowIsNeitherThereNorMissing) {
  ScratchDir dir;
  make_dir(dir / "board");
  HostFaults faults;
  // The folder is really there and the refusal is simulated, so the result does not hang on
  // permission bits, which root would pass over.
  HostFaults::fail_on("board", HostCall::STAT, 1, EACCES, HostFault::EVERY);
  errno = 0;
  EXPECT_EQ(host_folder_kind((dir.path + "/board").c_str()), HOST_FOLDER_UNSEEN);
  EXPECT_EQ(errno, EACCES);
}
