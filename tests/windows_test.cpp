// What only a host with enforced share modes and handle-owned locks can show:
// another program really is kept out, and the program really waits for it.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <windows.h>

#include "boardlib/dataset.h"
#include "boardlib/share.h"
#include "boardlib/textio.h"
#include "platform/platform.h"
#include "tests/support/board_builder.h"
#include "tests/support/holder_process.h"
#include "tests/support/scratch.h"

namespace {

HostFileTime time_of(const std::string& path) {
  FILE* stream = share_open(path.c_str(), "rb", SHARE_DENY_NONE);
  HostFileTime time = {-1, -1};
  if (stream == nullptr || host_get_time(stream, &time) != 0) ADD_FAILURE() << "no time for " << path;
  if (stream != nullptr) fclose(stream);
  return time;
}

void set_time_of(const std::string& path, const HostFileTime& time) {
  FILE* stream = share_open(path.c_str(), "r+b", SHARE_DENY_NONE);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(host_set_time(stream, &time), 0);
  fclose(stream);
}

std::string make_file(const ScratchDir& dir, const std::string& name, size_t length) {
  std::string path = dir / name;
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  write_file(path, bytes);
  return path;
}

// Nothing else has the file open: another program can open it denying all sharing.
bool nobody_has_open(const std::string& path) { return ask_holder({path, "rw", "none"}) == "ok"; }

}  // namespace

TEST(WindowsShare, OtherProgramsOpenAgainstOurShareMode) {
  struct Case {
    int share_mode;
    const char* other_access;
    const char* answer;
  };
  const Case cases[] = {
      {SHARE_DENY_WRITE, "r", "ok"},
      {SHARE_DENY_WRITE, "w", "open error 32"},  // ERROR_SHARING_VIOLATION
      {SHARE_DENY_WRITE, "rw", "open error 32"},
      {SHARE_DENY_NONE, "r", "ok"},
      {SHARE_DENY_NONE, "w", "ok"},
      {SHARE_DENY_NONE, "rw", "ok"},
  };
  reset_board_for_test();
  ScratchDir dir;
  std::string path = make_file(dir, "SFUSERS.DAT", 100);
  for (const Case& c : cases) {
    FILE* ours = share_open(path.c_str(), "rb", c.share_mode);
    ASSERT_NE(ours, nullptr);
    EXPECT_EQ(ask_holder({path, c.other_access, "readwrite"}), c.answer)
        << "share mode " << c.share_mode << ", other access " << c.other_access;
    fclose(ours);
  }
}

TEST(WindowsShare, WaitsForAFileHeldDenyWriteThenGivesUp) {
  reset_board_for_test();
  ScratchDir dir;
  std::string path = make_file(dir, "USERS.DAT", 256);
  HolderProcess holder({path, "r", "read"});
  ASSERT_EQ(holder.answer, "ok");
  CountedPauses pauses;

  errno = 0;
  EXPECT_EQ(share_open(path.c_str(), "r+b", SHARE_DENY_NONE), nullptr);
  EXPECT_NE(errno, ENOENT);
  EXPECT_EQ(CountedPauses::count, SHARE_ATTEMPTS);
  EXPECT_EQ(CountedPauses::total_ms, SHARE_ATTEMPTS * SHARE_PAUSE_MS);

  // Reading is what deny-write still grants.
  CountedPauses::count = 0;
  FILE* reader = share_open(path.c_str(), "rb", SHARE_DENY_NONE);
  EXPECT_NE(reader, nullptr);
  EXPECT_EQ(CountedPauses::count, 0);
  if (reader != nullptr) fclose(reader);
}

TEST(WindowsShare, OpensOnTheAttemptAfterTheHolderLetsGo) {
  reset_board_for_test();
  ScratchDir dir;
  std::string path = make_file(dir, "USERS.DAT", 256);
  HolderProcess holder({path, "r", "read"});
  ASSERT_EQ(holder.answer, "ok");
  CountedPauses pauses;
  CountedPauses::on_pause = [&](int count) {
    if (count == 10) holder.release();
  };
  FILE* stream = share_open(path.c_str(), "r+b", SHARE_DENY_NONE);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(CountedPauses::count, 10);
  fclose(stream);
}

TEST(WindowsShare, WhatCannotExistAnswersAtOnce) {
  reset_board_for_test();
  ScratchDir dir;
  make_dir(dir / "MWORK");
  const std::string paths[] = {
      dir / "MWORK\\USERS.DAT",     // no such file
      dir / "NOWHERE\\USERS.DAT",   // no such folder
      dir / "MWORK\\USERS?.DAT",    // a name no file can have
      dir / (std::string(300, 'N') + "\\USERS.DAT"),  // longer than the system takes
      "",
  };
  CountedPauses pauses;
  for (const std::string& path : paths) {
    errno = 0;
    EXPECT_EQ(share_open(path.c_str(), "r+b", SHARE_DENY_NONE), nullptr) << path;
    EXPECT_EQ(errno, ENOENT) << path;
  }
  EXPECT_EQ(CountedPauses::count, 0);
}

// Only a sharing or lock violation is waited for: a folder where a file
// should be fails at once, and a device is no board file, with the reason in
// the fatal detail.
TEST(WindowsShare, WhatWaitingCannotMendAndDevicesAnswerAtOnce) {
  reset_board_for_test();
  ScratchDir dir;
  make_dir(dir / "USERS.DAT");
  struct Case {
    std::string path;
    int error;
    std::string detail;
  };
  const Case cases[] = {
      {dir / "USERS.DAT", EISDIR, dir / "USERS.DAT" + ": a directory, not a file"},
      {"NUL", ENXIO, "NUL: not a regular file (a device or a pipe)"},
  };
  CountedPauses pauses;
  for (const Case& c : cases) {
    errno = 0;
    FILE* stream = share_open(c.path.c_str(), "r+b", SHARE_DENY_NONE);
    EXPECT_EQ(stream, nullptr) << c.path;
    if (stream != nullptr) fclose(stream);
    EXPECT_EQ(errno, c.error) << c.path;
    EXPECT_EQ(fatal_detail(), c.detail);
  }
  EXPECT_EQ(CountedPauses::count, 0);
}

TEST(WindowsShare, DosPathsNameFilesIgnoringCaseAndSeparators) {
  reset_board_for_test();
  ScratchDir dir;
  make_dir(dir / "MWORK");
  std::string path = make_file(dir, "MWORK/USERS.DAT", 10);
  FILE* stream = share_open((dir.path + "\\\\mwork\\users.dat").c_str(), "rb", SHARE_DENY_NONE);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(host_length(stream), 10);
  EXPECT_EQ(host_same_file(stream, path.c_str()), 1);
  EXPECT_EQ(host_same_file(stream, (dir.path + "\\MWORK\\Users.Dat").c_str()), 1);
  EXPECT_EQ(host_same_file(stream, make_file(dir, "OTHER.DAT", 10).c_str()), 0);
  EXPECT_EQ(host_same_file(stream, (dir / "MISSING.DAT").c_str()), 0);
  fclose(stream);
}

TEST(WindowsLocks, AnotherProgramsLockRefusesOverlapsAtOnceAndGrantsTouchingRanges) {
  struct Case {
    uint32_t offset, length;
    int result;
  };
  const Case cases[] = {
      {50, 50, 0},    // ends where the held range starts
      {200, 10, 0},   // starts where it ends
      {99, 2, -1},    // the held range's first byte
      {199, 1, -1},   // its last byte
      {150, 10, -1},  // inside
      {0, 400, -1},   // around it
      {305, 1, -1},   // inside another program's shared lock
      {310, 5, 0},    // after it
  };
  reset_board_for_test();
  ScratchDir dir;
  std::string path = make_file(dir, "USERS.DAT", 400);
  HolderProcess holder({path, "rw", "readwrite", "100", "100"});
  ASSERT_EQ(holder.answer, "ok");
  HolderProcess reader({path, "r", "readwrite", "300", "10", "shared"});
  ASSERT_EQ(reader.answer, "ok");
  FILE* stream = share_open(path.c_str(), "r+b", SHARE_DENY_NONE);
  ASSERT_NE(stream, nullptr);
  for (const Case& c : cases) {
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(host_lock(stream, c.offset, c.length), c.result) << c.offset << "+" << c.length;
    EXPECT_LT(GetTickCount64() - start, 500u) << "a lock is answered without waiting";
    if (c.result == 0) {
      EXPECT_EQ(host_unlock(stream, c.offset, c.length), 0);
    }
  }
  fclose(stream);
}

TEST(WindowsLocks, TransferInsideAnotherProgramsLockGivesUpUnmoved) {
  reset_board_for_test();
  board.share_installed = 1;
  ScratchDir dir;
  std::string path = make_file(dir, "USERS.DAT", 400);
  HolderProcess holder({path, "rw", "readwrite", "100", "100"});
  ASSERT_EQ(holder.answer, "ok");
  FILE* stream = share_open(path.c_str(), "r+b", SHARE_DENY_NONE);
  ASSERT_NE(stream, nullptr);
  CountedPauses pauses;
  uint8_t buffer[10] = {};

  ASSERT_EQ(fseek(stream, 150, SEEK_SET), 0);
  EXPECT_EQ(locked_read(buffer, 10, 1, stream), 0);
  EXPECT_EQ(locked_write(buffer, 10, 1, stream), 0);
  EXPECT_EQ(CountedPauses::count, 2 * SHARE_ATTEMPTS);
  EXPECT_EQ(ftell(stream), 150);
  EXPECT_EQ(buffer[0], 0);

  CountedPauses::count = 0;
  ASSERT_EQ(fseek(stream, 200, SEEK_SET), 0);
  EXPECT_EQ(locked_read(buffer, 10, 1, stream), 1);
  EXPECT_EQ(buffer[0], static_cast<uint8_t>(200 * 7 + 1));
  EXPECT_EQ(CountedPauses::count, 0);
  fclose(stream);
}

// The locks are DOS's: exclusive, also on a stream open only for reading, so
// another program's lock of either kind is kept out.
TEST(WindowsLocks, OurLockKeepsAnotherProgramOutUntilUnlocked) {
  reset_board_for_test();
  ScratchDir dir;
  std::string path = make_file(dir, "USERS.DAT", 400);
  FILE* stream = share_open(path.c_str(), "rb", SHARE_DENY_NONE);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(host_lock(stream, 100, 100), 0);
  EXPECT_EQ(ask_holder({path, "rw", "readwrite", "150", "10"}), "lock error 33");  // ERROR_LOCK_VIOLATION
  EXPECT_EQ(ask_holder({path, "r", "readwrite", "150", "10", "shared"}), "lock error 33");
  EXPECT_EQ(ask_holder({path, "rw", "readwrite", "200", "10"}), "ok");
  ASSERT_EQ(host_unlock(stream, 100, 100), 0);
  EXPECT_EQ(ask_holder({path, "rw", "readwrite", "150", "10"}), "ok");
  fclose(stream);
}

TEST(WindowsTimes, LastWriteTimeKeepsTheFileSystemsResolution) {
  struct Case {
    HostFileTime set, got;
  };
  const Case cases[] = {
      {{1700000000, 123456700}, {1700000000, 123456700}},
      {{1700000000, 123456789}, {1700000000, 123456700}},  // 100 ns ticks
      {{0, 0}, {0, 0}},
      {{-86400, 500}, {-86400, 500}},  // before 1970 is a file time too
  };
  reset_board_for_test();
  ScratchDir dir;
  std::string path = make_file(dir, "COPY.DAT", 10);
  for (const Case& c : cases) {
    FILE* writer = share_open(path.c_str(), "r+b", SHARE_DENY_NONE);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(host_set_time(writer, &c.set), 0);
    fclose(writer);
    FILE* reader = share_open(path.c_str(), "rb", SHARE_DENY_NONE);
    ASSERT_NE(reader, nullptr);
    HostFileTime got = {-1, -1};
    ASSERT_EQ(host_get_time(reader, &got), 0);
    EXPECT_EQ(got.seconds, c.got.seconds);
    EXPECT_EQ(got.nanoseconds, c.got.nanoseconds);
    fclose(reader);
  }
}

TEST(WindowsTimes, TimesBeforeFileTimesBeginAreRefused) {
  reset_board_for_test();
  ScratchDir dir;
  std::string path = make_file(dir, "COPY.DAT", 10);
  FILE* writer = share_open(path.c_str(), "r+b", SHARE_DENY_NONE);
  ASSERT_NE(writer, nullptr);
  const HostFileTime before_1601 = {-11644473600LL, 0};
  const HostFileTime bad_nanoseconds = {1700000000, 1000000000};
  EXPECT_EQ(host_set_time(writer, &before_1601), -1);
  EXPECT_EQ(host_set_time(writer, &bad_nanoseconds), -1);
  fclose(writer);
}

TEST(WindowsStreams, CloseAllClosesEveryLiveStreamAndNoStaleOne) {
  reset_board_for_test();
  ScratchDir dir;
  std::string a = make_file(dir, "A.DAT", 10), b = make_file(dir, "B.DAT", 10), c = make_file(dir, "C.DAT", 10);
  FILE* first = share_open(a.c_str(), "r+b", SHARE_DENY_NONE);
  ASSERT_NE(first, nullptr);
  fclose(first);  // behind the layer's back, as callers do
  ASSERT_NE(share_open(b.c_str(), "r+b", SHARE_DENY_NONE), nullptr);
  ASSERT_NE(share_open(c.c_str(), "rb", SHARE_DENY_WRITE), nullptr);
  EXPECT_FALSE(nobody_has_open(b));
  host_close_all();
  EXPECT_TRUE(nobody_has_open(a));
  EXPECT_TRUE(nobody_has_open(b));
  EXPECT_TRUE(nobody_has_open(c));
  host_close_all();  // nothing left to close, nothing closed twice
}

TEST(WindowsCopy, KeepsTheSourcesTimeToTheTickAndDeniesWritersWhileItRuns) {
  reset_board_for_test();
  board.share_installed = 1;
  ScratchDir dir;
  std::string source = make_file(dir, "SOURCE.DAT", COPY_BLOCK + 100);
  std::string target = dir / "TARGET.DAT";
  const HostFileTime written = {1234567890, 987654300};
  set_time_of(source, written);

  // Another program locks the first byte of the second block, so the copy
  // waits there with both files open; meanwhile nobody may open them to write.
  HolderProcess holder({source, "r", "readwrite", std::to_string(COPY_BLOCK), "1"});
  ASSERT_EQ(holder.answer, "ok");
  std::vector<std::string> answers;
  CountedPauses pauses;
  CountedPauses::on_pause = [&](int count) {
    if (count != 1) return;
    answers = {ask_holder({source, "w", "readwrite"}), ask_holder({target, "w", "readwrite"}),
               ask_holder({source, "r", "readwrite"})};
    holder.release();
  };
  copy_file(source.c_str(), target.c_str());
  EXPECT_EQ(CountedPauses::count, 1);
  EXPECT_EQ(answers, (std::vector<std::string>{"open error 32", "open error 32", "ok"}));
  EXPECT_EQ(read_file(target), read_file(source));
  HostFileTime got = time_of(target);
  EXPECT_EQ(got.seconds, written.seconds);
  EXPECT_EQ(got.nanoseconds, written.nanoseconds);
}

TEST(WindowsCopy, ACopyOntoTheSameFileSpelledOtherwiseLeavesItIntact) {
  reset_board_for_test();
  ScratchDir dir;
  make_dir(dir / "MWORK");
  std::string path = make_file(dir, "MWORK/FILE.DAT", 500);
  Bytes before = read_file(path);
  copy_file(path.c_str(), (dir.path + "\\\\mwork\\File.dat").c_str());
  EXPECT_EQ(read_file(path), before);
}

// The whole program against another program on the board: it waits, a second
// at a time, and then converts as if nothing had been in its way.
TEST(WindowsRun, WaitsForAnotherProgramOnTheBoardThenConverts) {
  struct Case {
    const char* name;
    const char* file;
    std::vector<std::string> hold;  // after the path
  };
  const Case cases[] = {
      {"USERS.DAT held open denying writers", "MWORK/USERS.DAT", {"r", "read"}},
      {"USERS.IDX locked where the run loads it", "MWORK/USERS.IDX", {"rw", "readwrite", "0", "6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir sf, orv;
    BoardSetup setup;
    setup.users = {{"Sysop", "THE SYSOP"}};
    build_board(orv.path, setup);
    SpitfireUser user;
    user.name = "JOHN SMITH";
    write_spitfire_users(sf.path, {user});
    std::vector<std::string> hold = {orv / c.file};
    hold.insert(hold.end(), c.hold.begin(), c.hold.end());
    HolderProcess holder(hold);
    ASSERT_EQ(holder.answer, "ok");
    std::thread letting_go([&] {
      Sleep(1500);
      holder.release();
    });
    ULONGLONG start = GetTickCount64();
    ProgramResult r = run_program(BRELMOXA_BINARY, {sf.path, orv.path});
    ULONGLONG took = GetTickCount64() - start;
    letting_go.join();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Converted: John Smith\n"), std::string::npos) << r.output;
    EXPECT_GE(took, 1000u) << "the run did not wait";
    std::vector<BoardUser> users = {{"Sysop", "THE SYSOP"}, {"John Smith", "JOHN SMITH"}};
    EXPECT_EQ(read_index_pairs(read_file(orv / "MWORK/USERS.IDX")), sorted_pairs(users, false));
    EXPECT_EQ(read_file(orv / "MWORK/USERS.DAT").size(), 512u);
  }
}

// A journal that another process holds is a run going on: a conversion and an
// undo refuse at once; once nobody holds it, the undo takes it for what it is.
TEST(WindowsJournal, AHeldJournalRefusesAConversionAndAnUndo) {
  ScratchDir sf, orv;
  BoardSetup setup;
  setup.users = {{"Sysop", "THE SYSOP"}};
  build_board(orv.path, setup);
  SpitfireUser user;
  user.name = "JOHN SMITH";
  write_spitfire_users(sf.path, {user});
  std::map<std::string, Bytes> before = read_tree(orv.path);
  std::string journal = orv / "MWORK/BRELMOXA.JNL";
  write_file(journal, Bytes());
  {
    HolderProcess holder({journal, "rw", "readwrite", "2147483632", "1"});
    ASSERT_EQ(holder.answer, "ok");
    ProgramResult converted = run_program(BRELMOXA_BINARY, {sf.path, orv.path});
    EXPECT_EQ(converted.status, 1);
    EXPECT_TRUE(converted.output.ends_with("another conversion is running on this board\n")) << converted.output;
    ProgramResult undone = run_program(BRELMOXA_BINARY, {"--undo", orv.path});
    EXPECT_EQ(undone.status, 1);
    EXPECT_EQ(undone.output, "another conversion is running on this board\n");
  }
  ProgramResult undone = run_program(BRELMOXA_BINARY, {"--undo", orv.path});
  EXPECT_EQ(undone.status, 0);
  EXPECT_EQ(undone.output,
            "BRELMOXA.JNL: never written whole, so its run changed nothing: removed; the board is as other programs "
            "left it\n");
  before.erase("MWORK/BRELMOXA.JNL");
  EXPECT_EQ(read_tree(orv.path), before);
}

// A run ended from outside in the middle of its users leaves its journal;
// the undo puts the board back byte for byte.
TEST(WindowsJournal, ARunEndedFromOutsideIsPutBackByTheUndo) {
  ScratchDir sf, orv;
  BoardSetup setup;
  setup.users = {{"Sysop", "THE SYSOP"}};
  setup.conferences = 1;
  build_board(orv.path, setup);
  // More "Converted:" lines than the unread output pipe holds: the run stops
  // at a write to standard output with its journal written and users
  // appended, and cannot reach its commit before it is ended.
  std::vector<SpitfireUser> users(20000);
  for (size_t i = 0; i < users.size(); ++i) users[i].name = "USER " + std::to_string(i + 1);
  write_spitfire_users(sf.path, users);
  std::map<std::string, Bytes> before = read_tree(orv.path);
  ChildProcess run = start_child(BRELMOXA_BINARY, {sf.path, orv.path});
  ASSERT_NE(run.process, nullptr);
  ULONGLONG start = GetTickCount64();
  // Its length only: the bytes past the board's users are locked by the run.
  auto users_dat_length = [&] {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA((orv / "MWORK/USERS.DAT").c_str(), GetFileExInfoStandard, &data)) return 0ull;
    return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  };
  while (users_dat_length() < 2 * 256 && GetTickCount64() - start < 60000) Sleep(10);
  ASSERT_GE(users_dat_length(), 2u * 256);
  TerminateProcess(run.process, 9);
  close_child_input(run);
  wait_for_child(run);

  ProgramResult undone = run_program(BRELMOXA_BINARY, {"--undo", orv.path});

  EXPECT_EQ(undone.status, 0) << undone.output;
  EXPECT_EQ(read_tree(orv.path), before);
}

// A run holds the place past the board's last record from before it counts
// the users: while another program holds part of it, the run waits there,
// before its journal and its first change, and ended from outside it leaves
// the board as it was, with nothing to undo.
TEST(WindowsJournal, ARunWaitingForThePlacePastTheLastRecordHasChangedNothing) {
  ScratchDir sf, orv;
  BoardSetup setup;
  setup.users = {{"Sysop", "THE SYSOP"}};
  setup.conferences = 1;
  build_board(orv.path, setup);
  std::vector<SpitfireUser> users(3);
  users[0].name = "JOHN SMITH";
  users[1].name = "MARY JONES";
  users[2].name = "BILLY BOB";
  write_spitfire_users(sf.path, users);
  std::map<std::string, Bytes> before = read_tree(orv.path);
  // The supplement record of the run's second user (record 3, 10 bytes each).
  HolderProcess holder({orv / "MWORK/USERS.SUP", "rw", "readwrite", "20", "10"});
  ASSERT_EQ(holder.answer, "ok");
  ChildProcess run = start_child(BRELMOXA_BINARY, {sf.path, orv.path});
  ASSERT_NE(run.process, nullptr);
  // However long it is given, the run cannot get past the held place.
  Sleep(3000);
  EXPECT_EQ(read_tree(orv.path), before);
  TerminateProcess(run.process, 9);
  close_child_input(run);
  wait_for_child(run);
  holder.release();

  ProgramResult undone = run_program(BRELMOXA_BINARY, {"--undo", orv.path});

  EXPECT_EQ(undone.status, 0) << undone.output;
  EXPECT_EQ(undone.output, "Nothing to undo: " + orv.path + " has no unfinished conversion\n");
  EXPECT_EQ(read_tree(orv.path), before);
}

// A file in MWORK reached through a reparse point, or with a second name
// elsewhere, is refused at the open, and an open that would empty it leaves
// every byte under the other name. (A symbolic link needs a privilege or the
// developer mode to be made: where it cannot be made, that row says so.)
TEST(WindowsLinks, AFileInMworkWithAnotherNameOrALinkIsRefusedAndNotEmptied) {
  struct Case {
    const char* what;
    bool symbolic;
    const char* reason;
  };
  const Case cases[] = {
      {"a second name (a hard link)", false, "has 2 names (a hard link), refused"},
      {"a symbolic link", true, "a symbolic link (a reparse point), refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_board_for_test();
    ScratchDir dir;
    make_dir(dir / "MWORK");
    std::string outside = make_file(dir, "OUTSIDE.IDX", 60);
    Bytes before = read_file(outside);
    std::string path = dir / "MWORK\\USERS.IDX";
    bool made = c.symbolic ? CreateSymbolicLinkA(path.c_str(), outside.c_str(), 0x2) != 0
                           : CreateHardLinkA(path.c_str(), outside.c_str(), nullptr) != 0;
    // (Some hosts report a symbolic link made and make none.)
    if (!made || GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
      std::printf("%s cannot be made here (error %lu): row left out\n", c.what, GetLastError());
      continue;
    }
    for (const char* mode : {"rb", "r+b", "wb", "w+b"}) {
      SCOPED_TRACE(mode);
      errno = 0;
      EXPECT_EQ(share_open(path.c_str(), mode, SHARE_DENY_NONE), nullptr);
      EXPECT_EQ(errno, c.symbolic ? ELOOP : EMLINK);
      EXPECT_EQ(fatal_detail(), path + ": " + c.reason);
    }
    EXPECT_TRUE(read_file(outside) == before);
  }
}
