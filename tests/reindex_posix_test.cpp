// brelmoxa --reindex with other things going on: a second process holding a
// user record's lock (while another program adds a user, or not), and a
// rebuild killed between its two saves, which the undo puts back.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>

#include "boardlib/dataset.h"
#include "converter/command_line.h"
#include "recovery/journal.h"
#include "tests/support/child_run.h"
#include "tests/support/converter_runs.h"
#include "tests/support/converter_runs.h"
#include "tests/support/forked_child.h"
#include "tests/support/held_run.h"
#include "tests/support/host_faults.h"
#include "tests/support/lock_holder.h"
#include "tests/support/reindex_fixture.h"
#include "tests/support/report_lines.h"

namespace {

const char USERS_IDX[] = "MWORK/USERS.IDX";
const char ALIAS_IDX[] = "MWORK/ALIAS.IDX";
const char JOURNAL[] = "MWORK/BRELMOXA.JNL";

// The converted board with USERS.IDX in reverse order: the rebuild has
// something to mend in one index and nothing in the other.
BoardTree reversed_user_index(const BoardTree& converted) {
  BoardTree damaged = converted;
  with_entries(damaged, USERS_IDX, [](std::vector<IndexPair>& e) { std::reverse(e.begin(), e.end()); });
  return damaged;
}

const std::string REVERSED_USER_INDEX_LINES =
    "USERS.IDX: 9 entries written; 0 were missing, 0 wrong, 0 extra; the file replaced was not in key order\n"
    "ALIAS.IDX: 9 entries written; 0 were missing, 0 wrong, 0 extra\n";

constexpr int PAUSES_HELD = 3;

// The rebuild in a forked child whose own second process holds USERS.DAT
// record 3's lock until the rebuild has waited PAUSES_HELD times for it;
// while_held runs just before the lock goes. Status 99: not that many pauses.
ProgramResult reindex_past_a_held_record(const std::string& orv, const std::function<void()>& while_held) {
  return run_in_forked_child([&] {
    reset_board_for_test();
    LockHolder holder(orv + "/MWORK/USERS.DAT", 2 * 256, 256);
    CountedPauses pauses;
    CountedPauses::on_pause = [&](int count) {
      if (count != PAUSES_HELD) return;
      while_held();
      holder.release();
    };
    std::string dir = orv;
    char* argv[] = {const_cast<char*>("BRELMOXA"), const_cast<char*>("--reindex"), dir.data(), nullptr};
    int status;
    try {
      status = run_converter(3, argv);
    } catch (const FatalError& e) {
      fputs(e.what(), stdout);
      status = 1;
    }
    close_board_files();
    fflush(stdout);
    return CountedPauses::count == PAUSES_HELD ? status : 99;
  });
}

void append_user(const std::string& orv, const std::string& name) {
  Bytes record = user_record_bytes({name, ""});
  std::ofstream out(orv + "/MWORK/USERS.DAT", std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
}

}  // namespace

// Each record is read under its lock: the rebuild waits for another
// program's lock to go, and then either finishes as it would alone, or, when
// that program has added a user meanwhile, stops with the indexes untouched
// (the new user would have no entry).
TEST(ReindexBesideAnotherProgram, WaitsForALockedRecordAndStopsWhenUsersWereAdded) {
  BoardTree converted = converted_board(nine_users());
  BoardTree damaged = reversed_user_index(converted);
  for (bool adds_a_user : {false, true}) {
    SCOPED_TRACE(adds_a_user ? "a user added while the rebuild waits" : "the lock goes");
    ScratchDir orv;
    lay_out_tree(damaged, orv.path);

    ProgramResult r = reindex_past_a_held_record(orv.path, [&] {
      if (adds_a_user) append_user(orv.path, "Late Comer");
    });

    // The block of users that holds record 3 is read record by record, so
    // that record 3 is waited for as a read of it alone is.
    EXPECT_NE(r.errors.find("brelmoxa: waiting for USERS.DAT record 3, locked by another program: 3 s so far, at most 600 s\n"),
              std::string::npos)
        << r.errors;
    BoardTree after = read_tree(orv.path);
    if (adds_a_user) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.output, "Users added by another program: USERS.DAT");
      EXPECT_EQ(after[USERS_IDX], damaged[USERS_IDX]);
      EXPECT_EQ(after[ALIAS_IDX], damaged[ALIAS_IDX]);
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.output, REVERSED_USER_INDEX_LINES);
      EXPECT_EQ(after[USERS_IDX], converted[USERS_IDX]);
      EXPECT_EQ(after[ALIAS_IDX], converted[ALIAS_IDX]);
    }
    EXPECT_FALSE(file_exists(orv / JOURNAL));
  }
}

namespace {

// In the forked child of the run: the toolkit ends the process the moment
// ALIAS.IDX is opened to be written. USERS.IDX has been saved whole by then,
// ALIAS.IDX not touched.
void kill_at_alias_index_save() {
  HostFaults::install();
  HostFaults::arm({.call = HostCall::OPEN, .file = "ALIAS.IDX", .open_flags = O_WRONLY, .before = [] { raise(SIGKILL); }});
}

}  // namespace

TEST(ReindexInterrupted, IsPutBackByTheUndo) {
  BoardTree converted = converted_board(nine_users());
  BoardTree damaged = reversed_user_index(converted);
  with_entries(damaged, ALIAS_IDX, [](std::vector<IndexPair>& e) { e[0].first += 1; });
  ScratchDir orv;
  lay_out_tree(damaged, orv.path);
  age_files(orv.path);
  std::map<std::string, FileState> before = file_states(orv.path);

  ChildRun killed = run_converter_in_child({"--reindex", orv.path}, kill_at_alias_index_save);

  ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.output;
  BoardTree half_done = read_tree(orv.path);
  EXPECT_EQ(half_done[USERS_IDX], converted[USERS_IDX]);
  EXPECT_EQ(half_done[ALIAS_IDX], damaged[ALIAS_IDX]);
  ASSERT_TRUE(file_exists(orv / JOURNAL));

  ProgramResult undo = run_program(BRELMOXA_BINARY, {"--undo", orv.path});

  // The rebuild's outcome is fixed by USERS.DAT: the undo finishes it.
  EXPECT_EQ(undo.status, 0) << undo.output;
  EXPECT_EQ(undo.output,
            "USERS.IDX: rebuilt from USERS.DAT (9 entries)\n"
            "ALIAS.IDX: rebuilt from USERS.DAT (9 entries)\n"
            "Undone: " + orv.path + " has both indexes rebuilt from USERS.DAT\n");
  BoardTree after = read_tree(orv.path);
  EXPECT_EQ(after[USERS_IDX], converted[USERS_IDX]);
  EXPECT_EQ(after[ALIAS_IDX], converted[ALIAS_IDX]);
  EXPECT_FALSE(file_exists(orv / JOURNAL));
}

// Another program cuts the last user off USERS.DAT just after the rebuild
// has read it (in the one block read of all nine): the tables it built hold
// a user who is gone, and the rebuild stops with the indexes as they were.
TEST(ReindexBesideAnotherProgram, AUserFileCutShortAfterItsLastRecordWasReadStopsIt) {
  BoardTree damaged = reversed_user_index(converted_board(nine_users()));
  ScratchDir orv;
  lay_out_tree(damaged, orv.path);
  std::string users = orv / "MWORK/USERS.DAT";

  ChildRun r = run_converter_in_child({"--reindex", orv.path}, [users] {
    HostFaults::install();
    HostFaults::arm({.call = HostCall::PREAD, .nth = 1, .file = "USERS.DAT",
                     .after = [users] { std::filesystem::resize_file(users, 8 * 256); }});
  });

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Disk read error: USERS.DAT");
  BoardTree after = read_tree(orv.path);
  EXPECT_EQ(after[USERS_IDX], damaged[USERS_IDX]);
  EXPECT_EQ(after[ALIAS_IDX], damaged[ALIAS_IDX]);
  EXPECT_FALSE(file_exists(orv / JOURNAL));
}

// The undo of a killed rebuild rebuilds both indexes as the rebuild does: of
// the users who share a name, a lookup reaches the first, in both indexes,
// though the rebuild was killed between its two saves.
TEST(ReindexInterrupted, TheUndoOfAKilledRebuildLeadsEachSharedNameToItsFirstUser) {
  ConversionFixture fixture;
  uint16_t logons = 0;
  for (const char* name : {"ANN ARCHER", "BOB BAKER", "ANN ARCHER", "CY COLE", "ANN ARCHER", "BOB BAKER"})
    fixture.source.push_back(live_user(name, ++logons));
  ScratchDir orv;
  lay_out_tree(converted_board(fixture), orv.path);
  ChildRun killed = run_converter_in_child({"--reindex", orv.path}, kill_at_alias_index_save);
  ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.output;

  ProgramResult undone = run_program(BRELMOXA_BINARY, {"--undo", orv.path});

  ASSERT_EQ(undone.status, 0) << undone.output;
  ProgramResult check = run_program(BOARDCHECK_BINARY, {orv.path});
  EXPECT_EQ(check.status, 0) << check.output;
  std::vector<std::string> shared;
  for (const std::string& line : lines_of(check.output))
    if (line.rfind("Shared name: ", 0) == 0) shared.push_back(line.substr(line.find(';')));
  EXPECT_EQ(shared, (std::vector<std::string>{"; a lookup finds user 1 for \"ANN ARCHER\", user 1 for \"Ann Archer\"",
                                              "; a lookup finds user 2 for \"BOB BAKER\", user 2 for \"Bob Baker\""}));
}

// ---------------------------------------------------------------- blocks of users

namespace {

// The users' keys as USERS.DAT holds them, sorted as the indexes keep them.
std::vector<IndexPair> keys_on_board(const std::string& orv, bool on_alias) {
  Bytes records = read_file(orv + "/MWORK/USERS.DAT");
  std::vector<BoardUser> users;
  for (size_t at = 0; at + 256 <= records.size(); at += 256) {
    const char* record = reinterpret_cast<const char*>(&records[at]);
    users.push_back({std::string(record, strnlen(record, 31)), std::string(record + 200, strnlen(record + 200, 31))});
  }
  return sorted_pairs(users, on_alias);
}

// The host calls of the rebuild of a board of users users, or of a
// conversion of one user onto it with aliases disabled (which keys the users
// there on their aliases first), in the test's process; the indexes it saves
// must key every user as USERS.DAT holds him.
int host_calls_reading(int users, bool rebuild) {
  reset_board_for_test();
  ScratchDir sf, orv;
  BoardSetup setup;
  setup.aliases_enabled = rebuild;
  setup.users = numbered_users(users);
  build_board(orv.path, setup);
  write_spitfire_users(sf.path, {live_user("NEW COMER")});
  std::vector<std::string> args = {"BRELMOXA", "--reindex", orv.path};
  if (!rebuild) args = {"BRELMOXA", sf.path, orv.path};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  HostFaults faults;
  testing::internal::CaptureStdout();
  int status = run_converter(static_cast<int>(args.size()), argv.data());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  int calls = HostFaults::calls();
  reset_board_for_test();
  EXPECT_EQ(read_index_pairs(read_file(orv / USERS_IDX)), keys_on_board(orv.path, false));
  EXPECT_EQ(read_index_pairs(read_file(orv / ALIAS_IDX)), keys_on_board(orv.path, true));
  return calls;
}

}  // namespace

// The users of USERS.DAT are read a block of 256 at a time, each block under
// one lock of its records and in one host read: a lock, a read and an unlock
// for 256 users, where a record at a time would cost those three for every
// user (and a read through the stream's buffer one read per 8 KiB).
TEST(UserFileReads, TakeABlockOfUsersAtATime) {
  for (bool rebuild : {true, false}) {
    SCOPED_TRACE(rebuild ? "the rebuild" : "a conversion onto a board without aliases");
    int few = host_calls_reading(20, rebuild);
    int many = host_calls_reading(20 + 3 * 256, rebuild);
    EXPECT_LE(many - few, 3 * 3 + 4) << "3 blocks more";
  }
}
