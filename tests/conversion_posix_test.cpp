// Whole conversions that meet what only a POSIX host's tests can arrange: a
// full disk, watched host calls, another process holding a lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <cstdio>
#include <unistd.h>

#include "boardlib/dataset.h"
#include "tests/support/board_builder.h"
#include "tests/support/converter_runs.h"
#include "tests/support/host_faults.h"
#include "tests/support/lock_holder.h"

// A device where an index should be is no index: it is refused before the
// run's first change, with the reason on standard error, never written into
// as if it were the file (a link to /dev/full would take the bytes and fail
// them; one to /dev/null would take them and lose them). A link in MWORK is
// refused as the link it is, before what it names is opened.
TEST(Conversion, AnIndexThatIsADeviceIsRefusedNotWrittenInto) {
  for (const char* device : {"/dev/full", "/dev/null"}) {
    SCOPED_TRACE(device);
    Boards run;
    build_board(run.board.path, BoardSetup{});
    Bytes alias_before = read_file(run.board / "MWORK/ALIAS.IDX");
    remove((run.board / "MWORK/USERS.IDX").c_str());
    ASSERT_EQ(symlink(device, (run.board / "MWORK/USERS.IDX").c_str()), 0);
    write_spitfire_users(run.spitfire.path, {live_user("JOHN SMITH"), live_user("ZED")});
    run.convert();
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.output, BANNER + "Unable to open: USERS.IDX");
    EXPECT_EQ(run.result.errors, "brelmoxa: " + run.board.path + "/MWORK/USERS.IDX: a symbolic link, refused\n");
    EXPECT_TRUE(read_file(run.board / "MWORK/ALIAS.IDX") == alias_before);
    EXPECT_EQ(read_file(run.board / "MWORK/USERS.DAT").size(), 0u);
  }
}

// The work per user is one positioned write of the user record and of each
// supplement part: no opens, no closes, no other writes, and no lock of its
// own, since the run holds the region past the board's last record.
TEST(Conversion, EachUserCostsTheSameFewHostCalls) {
  struct Counts {
    int opens, closes, pwrites;
    size_t locks;
    int calls;
  };
  auto run_with = [](int records) {
    reset_board_for_test();
    Boards run;
    BoardSetup setup;
    setup.conferences = 2;
    setup.file_areas = 3;
    setup.users = numbered_users(5);
    build_board(run.board.path, setup);
    std::vector<SpitfireUser> users;
    for (int i = 0; i < records; ++i) users.push_back(live_user("USER NUMBER " + std::to_string(i)));
    write_spitfire_users(run.spitfire.path, users);
    HostFaults faults;
    EXPECT_EQ(run.convert_here(), 0);
    Counts counts{HostFaults::count(HostCall::OPEN), HostFaults::count(HostCall::CLOSE), HostFaults::count(HostCall::PWRITE),
                  HostFaults::locks.size(), HostFaults::calls()};
    reset_board_for_test();
    return counts;
  };
  Counts few = run_with(5);
  Counts many = run_with(45);
  EXPECT_EQ(many.opens, few.opens);
  EXPECT_EQ(many.closes, few.closes);
  EXPECT_EQ(many.pwrites - few.pwrites, 40 * 2) << "the user record and its supplement record";
  EXPECT_EQ(many.locks, few.locks) << "the run's records lie in the region it holds";
  // Every host call the layer makes for a user, the look at USERS.DAT's
  // length before its record included.
  EXPECT_LE(many.calls - few.calls, 40 * 10);
}

// On a board without aliases the existing users' alias fields are read before
// the first record is written, so a user record that cannot be read ends the
// run with the board exactly as it was.
TEST(Conversion, AnUnreadableExistingUserStopsTheRunBeforeAnyWrite) {
  reset_board_for_test();
  Boards run;
  BoardSetup setup;
  setup.aliases_enabled = false;
  setup.users = numbered_users(3);
  build_board(run.board.path, setup);
  write_spitfire_users(run.spitfire.path, {live_user("JOHN SMITH")});
  age_files(run.board.path);
  auto before = snapshot_files(run.board.path);
  {
    LockHolder other(run.board / "MWORK/USERS.DAT", 256, 256);  // record 2, for good
    CountedPauses pauses;
    try {
      run.convert_here();
      ADD_FAILURE() << "the run went on";
    } catch (const FatalError& e) {
      EXPECT_STREQ(e.what(), "Disk read error: USERS.DAT");
    }
    EXPECT_EQ(CountedPauses::count, RECORD_ATTEMPTS * 60);
  }
  reset_board_for_test();
  EXPECT_EQ(snapshot_files(run.board.path), before);
}

// A user that another program registers while the run goes on takes the very
// record the next converted user would get. That user must survive: the run
// keeps him, keys him into both indexes, and appends its own next user after him.
TEST(Conversion, AUserAddedByAnotherProgramIsNeverWrittenOver) {
  reset_board_for_test();
  Boards run;
  BoardSetup setup;
  setup.users = numbered_users(3);
  build_board(run.board.path, setup);
  write_spitfire_users(run.spitfire.path, {live_user("JOHN SMITH"), live_user("MARY JONES")});
  std::string users_dat = run.board / "MWORK/USERS.DAT";
  std::string message;
  int status = -1;
  {
    HostFaults faults;
    // Right after the run's first user is written.
    HostFaults::arm({.call = HostCall::PWRITE, .file = "USERS.DAT", .after = [&] {
                       FILE* other = fopen(users_dat.c_str(), "ab");
                       Bytes record = user_record_bytes({"Walk In", "WALK IN"});
                       fwrite(record.data(), 1, record.size(), other);
                       fclose(other);
                     }});
    try {
      status = run.convert_here();
    } catch (const FatalError& e) {
      message = e.what();
    }
  }
  reset_board_for_test();
  EXPECT_EQ(message, "");
  EXPECT_EQ(status, 0);
  Bytes users = read_file(run.board / "MWORK/USERS.DAT");
  ASSERT_EQ(users.size(), 6u * 256);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&users[3 * 256])), "John Smith");
  EXPECT_EQ(Bytes(users.begin() + 4 * 256, users.begin() + 5 * 256), user_record_bytes({"Walk In", "WALK IN"}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&users[5 * 256])), "Mary Jones");
  // Both indexes hold one entry per record, the walk-in's among them.
  for (const char* index : {"MWORK/USERS.IDX", "MWORK/ALIAS.IDX"}) {
    Bytes entries = read_file(run.board / index);
    ASSERT_EQ(entries.size(), 6u * 6) << index;
    std::vector<uint16_t> records;
    for (size_t i = 0; i < 6; ++i) records.push_back(static_cast<uint16_t>(entries[i * 6 + 4] | entries[i * 6 + 5] << 8));
    std::sort(records.begin(), records.end());
    EXPECT_EQ(records, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6})) << index;
  }
  EXPECT_FALSE(std::filesystem::exists(run.board / "MWORK/BRELMOXA.JNL"));
}
