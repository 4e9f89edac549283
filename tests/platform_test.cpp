// The host layer on either host: DOS paths that find their files whatever the
// case of the names, opens that tell a missing file from a directory, modes
// that keep their meaning, and which file a stream has open.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/platform_fixture.h"
#include "tests/support/scratch.h"

// ---------------------------------------------------------------- DOS paths

TEST(DosPath, OpensALowerCaseFileThroughItsUpperCaseName) {
  ScratchDir dir;
  make_dir(dir / "mwork");
  touch(dir / "mwork/users.dat", "record");
  FILE* stream = host_open(dos(dir.path, "\\\\MWORK\\USERS.DAT").c_str(), "rb", SHARE_DENY_NONE);
  ASSERT_NE(stream, nullptr);
  char content[7] = {};
  EXPECT_EQ(fread(content, 1, 6, stream), 6u);
  EXPECT_STREQ(content, "record");
  fclose(stream);
}

TEST(DosPath, CreatingNeverMakesAnUpperCaseTwin) {
  ScratchDir dir;
  make_dir(dir / "mwork");
  touch(dir / "mwork/users.dat", "old content");
  FILE* stream = host_open(dos(dir.path, "\\MWORK\\USERS.DAT").c_str(), "w+b", SHARE_DENY_NONE);
  ASSERT_NE(stream, nullptr);
  fwrite("new", 1, 3, stream);
  fclose(stream);
  EXPECT_EQ(list_files(dir.path), std::vector<std::string>{"mwork/users.dat"});
  EXPECT_EQ(read_file(dir / "mwork/users.dat"), bytes_of("new"));
}

TEST(DosPath, MissingFileOrDirectoryIsENOENTForEveryMode) {
  ScratchDir dir;
  touch(dir / "PLAIN.DAT");
  const std::vector<std::string> missing = {
      "\\NOFILE.DAT",          // the file
      "\\MWORK\\USERS.DAT",    // a directory on the way
      "\\PLAIN.DAT\\USERS.DAT", // a file where a directory should be
      "\\" + std::string(300, 'N') + ".DAT",  // a name no directory can hold
  };
  for (const std::string& tail : missing) {
    for (const char* mode : {"rb", "r+b", "wb", "w+b"}) {
      if (tail == "\\NOFILE.DAT" && mode[0] == 'w') continue;  // creating it is right
      errno = 0;
      EXPECT_EQ(host_open(dos(dir.path, tail).c_str(), mode, SHARE_DENY_NONE), nullptr) << tail << " " << mode;
      EXPECT_EQ(errno, ENOENT) << tail << " " << mode;
    }
  }
  EXPECT_EQ(list_files(dir.path), std::vector<std::string>{"PLAIN.DAT"});
}

TEST(DosPath, ADirectoryIsNotAFileYetNotMissingEither) {
  ScratchDir dir;
  make_dir(dir / "MWORK");
  errno = 0;
  EXPECT_EQ(host_open(dos(dir.path, "\\MWORK").c_str(), "rb", SHARE_DENY_NONE), nullptr);
  EXPECT_NE(errno, ENOENT);
  EXPECT_NE(errno, 0);
}

// ---------------------------------------------------------------- opens

TEST(HostOpen, ModesKeepTheirMeaning) {
  ScratchDir dir;
  std::string path = dir / "F.DAT";
  touch(path, "abc");
  FILE* read_only = host_open(path.c_str(), "rb", SHARE_DENY_NONE);
  ASSERT_NE(read_only, nullptr);
  EXPECT_EQ(fwrite("x", 1, 1, read_only) == 1 && fflush(read_only) == 0, false);
  fclose(read_only);
  EXPECT_EQ(read_file(path), bytes_of("abc"));

  FILE* update = host_open(path.c_str(), "r+b", SHARE_DENY_NONE);
  ASSERT_NE(update, nullptr);
  fseek(update, 1, SEEK_SET);
  fwrite("X", 1, 1, update);
  fclose(update);
  EXPECT_EQ(read_file(path), bytes_of("aXc"));

  FILE* fresh = host_open(path.c_str(), "w+b", SHARE_DENY_WRITE);
  ASSERT_NE(fresh, nullptr);
  fclose(fresh);
  EXPECT_EQ(read_file(path).size(), 0u);

  errno = 0;
  EXPECT_EQ(host_open(path.c_str(), "a+", SHARE_DENY_NONE), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

// ---------------------------------------------------------------- facts of an open file

TEST(HostFile, SameFileFollowsTheDosMapping) {
  ScratchDir dir;
  make_dir(dir / "mwork");
  touch(dir / "mwork/users.dat");
  touch(dir / "mwork/users.sup");
  FILE* stream = host_open(dos(dir.path, "\\MWORK\\USERS.DAT").c_str(), "rb", SHARE_DENY_NONE);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(host_same_file(stream, dos(dir.path, "\\\\mwork\\USERS.DAT").c_str()), 1);
  EXPECT_EQ(host_same_file(stream, dos(dir.path, "\\MWORK\\USERS.SUP").c_str()), 0);
  EXPECT_EQ(host_same_file(stream, dos(dir.path, "\\MWORK\\NONE.DAT").c_str()), 0);
  fclose(stream);
}

// Both questions are asked without opening anything: nothing below dir changes.
TEST(HostFile, WhatStandsAtAPathAndWhetherItMayBeWritten) {
  ScratchDir dir;
  make_dir(dir / "mwork");
  touch(dir / "mwork/users.dat");
  struct Case {
    const char* tail;
    HostFileKind kind;
    int may_write;
  } cases[] = {
      {"\\MWORK\\USERS.DAT", HOST_REGULAR_FILE, 1},
      {"\\MWORK", HOST_OTHER_FILE, 1},
      {"\\MWORK\\USERS.SUP", HOST_NO_FILE, 1},     // may be created there
      {"\\NOWHERE\\USERS.SUP", HOST_NO_FILE, 0},   // its folder does not exist
  };
  std::vector<std::string> before = list_files(dir.path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(host_file_kind(dos(dir.path, c.tail).c_str()), c.kind);
    EXPECT_EQ(host_may_write(dos(dir.path, c.tail).c_str()), c.may_write);
  }
  EXPECT_EQ(list_files(dir.path), before);
}

// What the operator named as a folder, asked without opening anything.
TEST(HostFile, WhatStandsWhereAFolderIsLookedFor) {
  ScratchDir dir;
  make_dir(dir / "mwork");
  touch(dir / "mwork/users.dat");
  struct Case {
    const char* tail;
    HostFolderKind kind;
  } cases[] = {
      {"\\MWORK", HOST_FOLDER},
      {"\\MWORK\\", HOST_FOLDER},
      {"", HOST_FOLDER},
      {"\\MWORK\\USERS.DAT", HOST_NOT_A_FOLDER},
      {"\\MWORK\\USERS.DAT\\", HOST_NOT_A_FOLDER},
      {"\\NOWHERE", HOST_NO_SUCH_FOLDER},
      {"\\NOWHERE\\BELOW", HOST_NO_SUCH_FOLDER},
      {"\\MWORK\\USERS.DAT\\BELOW", HOST_NO_SUCH_FOLDER},  // a file on the way
  };
  std::vector<std::string> before = list_files(dir.path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(host_folder_kind(dos(dir.path, c.tail).c_str()), c.kind);
  }
  EXPECT_EQ(list_files(dir.path), before);
}
