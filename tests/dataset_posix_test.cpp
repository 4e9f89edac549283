// The board data set against what only a POSIX host's tests can arrange:
// opens refused as a busy file's are and the files each refusal leaves
// behind, a length that cannot be taken, single-record files that fail,
// another process's lock, and the default error hook in a child process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

#include "boardlib/dataset.h"
#include "boardlib/dataset.h"
#include "boardlib/share.h"
#include "tests/support/board_builder.h"
#include "tests/support/dataset_fixture.h"
#include "tests/support/forked_child.h"
#include "tests/support/host_faults.h"
#include "tests/support/lock_holder.h"

namespace fs = std::filesystem;

namespace {

// Works on its own copy, so a case's list can stay in the order the open reaches the files and
// still be compared with what list_files returns.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

Bytes record_of(char fill) { return Bytes(256, static_cast<uint8_t>(fill)); }

}  // namespace

// ---------------------------------------------------------------- every refusal

TEST(OpenBoardFiles, EveryFatalConditionWithTheFilesLeftBehind) {
  // Paths are relative to the board directory, while the fatal messages and the refusals name the
  // file without its folder.
  const std::string S = "SYSDAT1.DAT", MC = "MWORK/MCONF.DAT", FA = "MWORK/FAREA.DAT",
                    UD = "MWORK/USERS.DAT", US = "MWORK/USERS.SUP", UI = "MWORK/USERS.IDX",
                    AI = "MWORK/ALIAS.IDX";
  // Used only to clear away what a case does not list as present; the order has no meaning here.
  // The cases show USERS.SUP opened last of all, after both indexes.
  const std::vector<std::string> ALL = {S, MC, FA, UD, US, UI, AI};
  struct Case {
    std::string message;
    std::vector<std::string> present;               // the files of a full 3-user board laid out
    std::function<void(const ScratchDir&)> damage;  // then this, when set
    std::string refused;                            // opens of this file fail as busy ones
    std::vector<std::string> after;                 // every file there afterwards
  };
  // The rows follow the open from file to file, so what is left behind grows as the failure comes
  // later. With only SYSDAT1.DAT present and FAREA.DAT refused, MCONF.DAT has been created by then
  // and stays. The indexes differ from the numbered files: with three users on the board a missing
  // index is a read error and is not created, and one too short for three users is the same error.
  const std::vector<Case> cases = {
      {"Unable to open: SYSDAT1.DAT", {}, nullptr, "", {}},
      {"Unable to open: SYSDAT1.DAT", {MC, FA}, nullptr, "SYSDAT1.DAT", {MC, FA}},
      {"Disk read error: SYSDAT1.DAT", {S},
       [&](const ScratchDir& d) { sized_file(d / S, 255); }, "", {S}},
      {"Unable to open: MCONF.DAT", {S}, [](const ScratchDir& d) { fs::remove_all(d / "MWORK"); }, "", {S}},
      {"Unable to open: MCONF.DAT", {S}, nullptr, "MCONF.DAT", {S}},
      {"Unable to open: FAREA.DAT", {S}, nullptr, "FAREA.DAT", {S, MC}},
      {"Too many conferences and file areas: USERS.SUP", {S},
       [&](const ScratchDir& d) { sized_file(d / MC, 6554 * 256); }, "", {S, MC, FA}},
      {"Too many conferences and file areas: USERS.SUP", {S},
       [&](const ScratchDir& d) { sized_file(d / FA, 32768 * 1280); }, "", {S, MC, FA}},
      {"Too many conferences and file areas: USERS.SUP", {S},
       [&](const ScratchDir& d) {
         // A conference takes 10 bytes and a file area 2, so this row needs 60000 + 5536 = 65536.
         // The two rows before it pass the limit through one file alone (6554 * 10 = 65540, 32768
         // * 2 = 65536); here neither file would, so the sum itself must be checked.
         sized_file(d / MC, 6000 * 256);  // 60000 bytes
         sized_file(d / FA, 2768 * 1280);  // and 5536: one past the limit
       },
       "", {S, MC, FA}},
      {"Unable to open: USERS.DAT", {S, MC, FA}, nullptr, "USERS.DAT", {S, MC, FA}},
      {"Too many users: USERS.DAT", {S, MC, FA},
       [&](const ScratchDir& d) { sized_file(d / UD, 32768 * 256); }, "", {S, MC, FA, UD}},
      {"Unable to open: USERS.IDX", {S, MC, FA, UD}, nullptr, "USERS.IDX", {S, MC, FA, UD}},
      {"Disk read error: USERS.IDX", {S, MC, FA, UD}, nullptr, "", {S, MC, FA, UD}},
      {"Disk read error: USERS.IDX", {S, MC, FA, UD, UI, AI},
       [&](const ScratchDir& d) { sized_file(d / UI, 12); }, "", {S, MC, FA, UD, UI, AI}},
      {"Disk read error: USERS.IDX", {S, MC, FA, UD, UI, AI},
       [&](const ScratchDir& d) { sized_file(d / UI, 17); }, "", {S, MC, FA, UD, UI, AI}},
      {"Unable to open: ALIAS.IDX", {S, MC, FA, UD, UI}, nullptr, "ALIAS.IDX", {S, MC, FA, UD, UI}},
      {"Disk read error: ALIAS.IDX", {S, MC, FA, UD, UI}, nullptr, "", {S, MC, FA, UD, UI}},
      {"Disk read error: ALIAS.IDX", {S, MC, FA, UD, UI, AI},
       [&](const ScratchDir& d) { sized_file(d / AI, 6); }, "", {S, MC, FA, UD, UI, AI}},
      {"Unable to open: USERS.SUP", {S, MC, FA, UD, UI, AI}, nullptr, "USERS.SUP", {S, MC, FA, UD, UI, AI}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + (c.refused.empty() ? "" : ", " + c.refused + " refused"));
    // The board is one global object, so without a reset a case would start with the streams and
    // counts of the one before.
    reset_board_for_test();
    CountedPauses pauses;
    ScratchDir dir;
    build_board(dir.path, three_users(true));
    // Files are taken away before the damage is done, because several cases lay out again, at a
    // chosen size, a file that was just removed.
    for (const std::string& f : ALL)
      if (std::find(c.present.begin(), c.present.end(), f) == c.present.end()) fs::remove(dir / f);
    if (c.damage) c.damage(dir);
    // Listed after the damage, so a file missing from this list can only have been created by the
    // open.
    std::vector<std::string> before = list_files(dir.path);
    // False in the one case whose damage removes the folder; there the open must fail on MCONF.DAT
    // instead of making the folder.
    bool had_mwork = fs::exists(dir / "MWORK");
    set_board_directory(dir.path);
    HostFaults faults;
    // Opens of the refused file fail as a busy file's do.
    if (!c.refused.empty()) HostFaults::fail_on(c.refused, HostCall::OPEN, 1, EBUSY, HostFault::EVERY);

    // open_message gives the text of the fatal error, or an empty string when the board opens.
    EXPECT_EQ(open_message(), c.message);
    EXPECT_EQ(list_files(dir.path), sorted(c.after));
    EXPECT_EQ(CountedPauses::count, c.refused.empty() ? 0 : 60) << "a busy file is waited for, a missing one is not";
    // Only files the open added are looked at; those laid out by the case keep whatever size it
    // gave them.
    for (const std::string& f : list_files(dir.path)) {
      if (std::find(before.begin(), before.end(), f) == before.end()) {
        EXPECT_EQ(fs::file_size(dir / f), 0u) << f << " is created empty";
      }
    }
    EXPECT_EQ(fs::exists(dir / "MWORK"), had_mwork) << "the MWORK folder is never created";
  }
}

// If the failed length were taken for zero, the open would carry on as though the board had no
// conferences. The second look at MCONF.DAT is made to fail, and each one after it, so trying
// again cannot hide the error.
TEST(OpenBoardFiles, ANoticedLengthFailureIsFatalNotACountOfZero) {
  reset_board_for_test();
  ScratchDir dir;
  build_board(dir.path, three_users(true));
  set_board_directory(dir.path);
  HostFaults faults;
  // The open's own look at the file passes; the count's fails.
  HostFaults::fail_on("MCONF.DAT", HostCall::FSTAT, 2, EIO, HostFault::EVERY);
  EXPECT_EQ(open_message(), "Disk read error: MCONF.DAT");
}

// ---------------------------------------------------------------- boards that open

TEST(OpenBoardFiles, AnEmptyUserFileOpensNoIndex) {
  reset_board_for_test();
  ScratchDir dir;
  BoardSetup setup;
  // No index files are laid out, so one found after the open would have been created by it.
  setup.indexes = false;
  build_board(dir.path, setup);
  set_board_directory(dir.path);
  {
    HostFaults faults;  // any attempt to open either index would fail the open
    HostFaults::fail_on("USERS.IDX", HostCall::OPEN, 1, EBUSY, HostFault::EVERY);
    ASSERT_EQ(open_message(), "");
  }
  // Null index pointers are the normal state of an open board without users, not a sign of
  // failure.
  EXPECT_EQ(board.users, 0);
  EXPECT_EQ(board.user_index, nullptr);
  EXPECT_EQ(board.alias_index, nullptr);
  EXPECT_FALSE(file_exists(dir / "MWORK/USERS.IDX"));
  EXPECT_FALSE(file_exists(dir / "MWORK/ALIAS.IDX"));
}

TEST(OpenBoardFiles, AliasesOffLeavesTheAliasIndexAlone) {
  reset_board_for_test();
  ScratchDir dir;
  build_board(dir.path, three_users(false));
  // With aliases on, this missing file would end the open with a disk read error, as the table of
  // refusals shows; with them off it must not matter.
  fs::remove(dir / "MWORK/ALIAS.IDX");
  set_board_directory(dir.path);
  {
    HostFaults faults;
    HostFaults::fail_on("ALIAS.IDX", HostCall::OPEN, 1, EBUSY, HostFault::EVERY);
    ASSERT_EQ(open_message(), "");
  }
  EXPECT_EQ(board.users, 3);
  EXPECT_NE(board.user_index, nullptr);
  EXPECT_EQ(board.alias_index, nullptr);
  EXPECT_FALSE(file_exists(dir / "MWORK/ALIAS.IDX"));
}

// ---------------------------------------------------------------- openers and counts

// The streams are buffered on a POSIX host; on Windows every transfer goes to
// the file at once.
TEST(NumberedFiles, CountsAreWholeRecordsOfTheLengthOnDisk) {
  struct Case {
    void (*open)();
    uint16_t (*count)();
    // The address of the board's stream field, since the stream itself exists only once the opener
    // has run.
    FILE** stream;
    const char* file;
    size_t record_size;
  };
  const std::vector<Case> cases = {
      {open_mconf, count_conferences, &board.mconf_stream, "MCONF.DAT", 256},
      {open_farea, count_file_areas, &board.farea_stream, "FAREA.DAT", 1280},
      {open_users, count_users, &board.users_stream, "USERS.DAT", 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    reset_board_for_test();
    ScratchDir dir;
    make_dir(dir / "MWORK");
    set_board_directory(dir.path);
    c.open();  // creates it
    ASSERT_NE(*c.stream, nullptr);
    EXPECT_TRUE(file_exists(dir / (std::string("MWORK/") + c.file)));
    EXPECT_EQ(c.count(), 0);
    // Closed before the file is laid out anew, so the second open starts with a fresh stream on
    // the new length.
    fclose(*c.stream);

    // One byte short of three records: 767 bytes for the 256-byte files, and 767 / 256 gives 2.
    sized_file(dir / (std::string("MWORK/") + c.file), 3 * c.record_size - 1);
    c.open();
    EXPECT_EQ(c.count(), 2) << "a trailing partial record is no record";
    // The new record goes after the partial one, not on a record boundary. The length becomes 767
    // + 256 = 1023, which holds 3 whole records, but only once the stream is flushed; a caller
    // that has just appended must flush before it counts.
    fseek(*c.stream, 0, SEEK_END);
    std::vector<uint8_t> record(c.record_size, 0);
    fwrite(record.data(), 1, record.size(), *c.stream);
    EXPECT_EQ(c.count(), 2) << "bytes still in the stream's buffer are not counted";
    fflush(*c.stream);
    EXPECT_EQ(c.count(), 3);
    fclose(*c.stream);
  }
}

// ---------------------------------------------------------------- single-record files

TEST(SingleRecordFiles, ReadAndWriteTheOneRecord) {
  reset_board_for_test();
  detect_share();
  ScratchDir dir;
  InDirectory here(dir.path);
  make_dir(dir / "node1");
  set_board_directory(dir.path);
  for (const SingleRecordCase& c : single_record_files(dir)) {
    SCOPED_TRACE(c.name);
    Bytes file = record_of('r');
    file.push_back('+');  // more than one record: only the first is the file's
    write_file(c.path, file);
    c.read();
    EXPECT_EQ(Bytes(c.buffer, c.buffer + 256), record_of('r'));
    // The same buffer serves the read and the write, so filling it here is what changes the record
    // to be written.
    std::memset(c.buffer, 'w', 256);
    c.write();
    // The byte after the record must survive, so the write has to replace the record in place and
    // may not truncate the file.
    Bytes expected = record_of('w');
    expected.push_back('+');
    EXPECT_EQ(read_file(c.path), expected);
    EXPECT_TRUE(range_is_free(c.path, 0, 0)) << "closed, and no lock left";
  }
}

TEST(SingleRecordFiles, AShortFileEndsTheRunAfterTenAttempts) {
  reset_board_for_test();
  detect_share();
  CountedPauses pauses;
  ScratchDir dir;
  InDirectory here(dir.path);
  make_dir(dir / "node1");
  set_board_directory(dir.path);
  for (const SingleRecordCase& c : single_record_files(dir)) {
    SCOPED_TRACE(c.name);
    // One byte short of a record: each read succeeds but brings too little, which must count as a
    // failed attempt.
    write_file(c.path, Bytes(255, 'x'));
    // No fault is set; the object is here to count the opens and closes of this one file.
    HostFaults faults;
    EXPECT_EQ(message_of(c.read), std::string("Disk read error: ") + c.name);
    EXPECT_EQ(HostFaults::count(HostCall::OPEN), RECORD_ATTEMPTS) << "each attempt reopens the file";
    EXPECT_EQ(HostFaults::count(HostCall::CLOSE), RECORD_ATTEMPTS) << "and closes it again";
    EXPECT_EQ(read_file(c.path), Bytes(255, 'x'));
  }
  // Counted over all the files: a short read is tried again at once, and only a busy file or a
  // lock is worth a pause.
  EXPECT_EQ(CountedPauses::count, 0);
}

TEST(SingleRecordFiles, AWriteThatKeepsFailingEndsTheRunAfterTenAttempts) {
  reset_board_for_test();
  detect_share();
  ScratchDir dir;
  InDirectory here(dir.path);
  make_dir(dir / "node1");
  set_board_directory(dir.path);
  for (const SingleRecordCase& c : single_record_files(dir)) {
    SCOPED_TRACE(c.name);
    write_file(c.path, record_of('o'));
    std::memset(c.buffer, 'n', 256);
    {
      HostFaults faults;
      // With no room for a single byte every write fails, and the old record must still be whole
      // afterwards, so opening for the write may not empty the file.
      HostFaults::disk_budget(0);
      EXPECT_EQ(message_of(c.write), std::string("Disk write error: ") + c.name);
    }
    EXPECT_EQ(read_file(c.path), record_of('o'));
  }
}

TEST(SingleRecordFiles, AFailedAttemptIsTriedAgainOnAFreshOpen) {
  reset_board_for_test();
  detect_share();
  ScratchDir dir;
  write_file(dir / "SYSDAT1.DAT", record_of('s'));
  set_board_directory(dir.path);
  HostFaults faults;
  HostFaults::fail(HostCall::PREAD, 1, EIO);  // the first read from the disk fails
  read_sysdat1();
  EXPECT_EQ(Bytes(board.sysdat1_record, board.sysdat1_record + 256), record_of('s'));
  // One open for the failed attempt and one for the attempt that succeeded; a retry on the same
  // stream would leave the count at 1.
  EXPECT_EQ(HostFaults::count(HostCall::OPEN), 2);
}

TEST(SingleRecordFiles, ALockHeldForAWholeMinuteIsWaitedOutByReopening) {
  reset_board_for_test();
  detect_share();
  CountedPauses pauses;
  ScratchDir dir;
  write_file(dir / "SYSDAT1.DAT", record_of('s'));
  set_board_directory(dir.path);
  LockHolder other(dir / "SYSDAT1.DAT", 0, 256);
  // The first attempt uses up its SHARE_ATTEMPTS pauses and gives up; the second, on a new open,
  // pauses five times more before the lock goes. Releasing any earlier than the limit would test
  // the waiting alone and never the reopening.
  CountedPauses::on_pause = [&](int count) {
    if (count == SHARE_ATTEMPTS + 5) other.release();
  };
  read_sysdat1();
  EXPECT_EQ(Bytes(board.sysdat1_record, board.sysdat1_record + 256), record_of('s'));
  EXPECT_EQ(CountedPauses::count, SHARE_ATTEMPTS + 5);
}

// ---------------------------------------------------------------- the default error hook

namespace {

// Runs operation in a child process and returns its standard output and exit
// status, as the operator would see them.
ProgramResult outcome_of(const std::function<void()>& operation) {
  return run_in_forked_child([&] {
    operation();
    return 0;
  });
}

}  // namespace

TEST(FatalError, PrintsTheMessageExactlyOnceFormattedAndEndsWithStatusOne) {
  ProgramResult plain = outcome_of([] { fatal_error("Unable to open: USERS.IDX"); });
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.output, "Unable to open: USERS.IDX");
  ProgramResult formatted = outcome_of([] { fatal_error("%s: %d%%", "100%s done", 7); });
  EXPECT_EQ(formatted.status, 1);
  EXPECT_EQ(formatted.output, "100%s done: 7%") << "the formatted text is not used as a format again";
  // The message is cut, not overrun: of 5000 characters 1023 are printed, what a buffer of 1024
  // holds beside its closing zero.
  ProgramResult longest = outcome_of([] { fatal_error("%s", std::string(5000, 'x').c_str()); });
  EXPECT_EQ(longest.status, 1);
  EXPECT_EQ(longest.output, std::string(1023, 'x'));
}

namespace {
// Prints the format as it stands and returns, which a hook is not expected to do; the brackets
// show that the text came through the hook.
void returning_hook(const char* format, ...) { printf("[%s]", format); }
}  // namespace

TEST(FatalError, AHookThatReturnsStillEndsTheRun) {
  ProgramResult r = outcome_of([] {
    // Set inside the child, so the hook of the test process stays as it was.
    board.error_hook = returning_hook;
    report_fatal("Unable to open: NODE.DAT");
  });
  // Code after report_fatal may count on never being reached, whatever hook is installed.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "[Unable to open: NODE.DAT]");
}
