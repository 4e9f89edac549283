// What recovery promises beyond every user once: the parts of records past
// the last user put back wherever the undo is stopped, a way out at the
// board's limit, words and statuses that say what happened, the hold on the
// place past the last record until the journal is gone, room looked at
// before the undo completes, and memory that runs out treated as a full disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "tests/support/board_use.h"
#include "tests/support/child_run.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/converter_runs.h"
#include "tests/support/held_run.h"
#include "tests/support/host_faults.h"
#include "tests/support/lock_holder.h"
#include "tests/support/reindex_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t SUP = 26;  // two conferences, three file areas

ProgramResult undo(const std::string& orv) { return run_program(BRELMOXA_BINARY, {"--undo", orv}); }

std::vector<std::string> run_names(int count) {
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) {
    char name[16];
    snprintf(name, sizeof name, "User %04d", i);
    names.push_back(name);
  }
  return names;
}

}  // namespace

// A board whose user files end in part of a record: the run's first records
// go over those parts, the journal keeps them, and every undo puts them back,
// also one started again after another was killed at any of its changes.
TEST(Recovery, PartsOfRecordsPastTheLastUserArePutBackWhereverTheUndoIsStopped) {
  struct Stop {
    const char* what;
    const char* file;
    int nth_write;
  };
  const Stop stops[] = {
      {"between two users", "USERS.SUP", 2},
      {"inside the save of ALIAS.IDX", "ALIAS.IDX", 1},
  };
  for (const Stop& stop : stops) {
    ConversionFixture fixture = numbered_fixture(3, 4);
    ScratchDir sf, start;
    lay_out_fixture(fixture, sf.path, start.path);
    append_file(start / "MWORK/USERS.DAT", Bytes(100, 0x5A));
    append_file(start / "MWORK/USERS.SUP", Bytes(5, 0x33));
    age_files(start.path);
    std::map<std::string, FileState> before = file_states(start.path);
    ChildRun killed = run_converter_killed_at_write({sf.path, start.path}, stop.file, stop.nth_write);
    ASSERT_EQ(killed.status, 128 + SIGKILL);
    // Laid out afresh for each undo with the times the kill left.
    CrashState left{"killed", read_tree(start.path), file_times(start.path)};
    ScratchDir logs;
    ScratchDir counted;
    lay_out_crash_state(left, counted.path);
    run_converter_in_child({"--undo", counted.path}, [&] { count_changes(logs / "tally", 0); });
    int changes = changes_counted(logs / "tally");
    ASSERT_GT(changes, 0);
    for (int n = 0; n <= changes; ++n) {
      SCOPED_TRACE(std::string("killed ") + stop.what + (n == 0 ? "" : "; the undo killed at its change " + std::to_string(n)));
      ScratchDir orv;
      lay_out_crash_state(left, orv.path);
      if (n > 0) {
        ScratchDir tally;
        run_converter_in_child({"--undo", orv.path}, [&] { count_changes(tally / "n", n); });
      }
      ProgramResult undone = undo(orv.path);
      EXPECT_EQ(undone.status, 0) << undone.output << undone.errors;
      std::map<std::string, FileState> now = file_states(orv.path);
      EXPECT_EQ(now, before) << undone.output;
    }
  }
}

// What a power cut leaves where the run's first record went over the part of
// a record: the old bytes, then zeros to the record's end. It is the run's
// leftover, never a user.
TEST(Recovery, TheOldPartOfARecordFollowedByZerosIsALeftoverOfTheRuns) {
  ConversionFixture fixture = numbered_fixture(3, 4);
  ScratchDir sf, orv;
  lay_out_fixture(fixture, sf.path, orv.path);
  append_file(orv / "MWORK/USERS.DAT", Bytes(100, 0x5A));
  BoardTree before = read_tree(orv.path);
  ChildRun killed = run_converter_killed_at_write({sf.path, orv.path}, "USERS.SUP", 2);
  ASSERT_EQ(killed.status, 128 + SIGKILL);
  Bytes users = read_file(orv / "MWORK/USERS.DAT");
  ASSERT_EQ(users.size(), 5u * 256);
  users.resize(4 * 256);
  std::fill(users.begin() + 3 * 256, users.end(), 0);
  std::fill(users.begin() + 3 * 256, users.begin() + 3 * 256 + 100, 0x5A);
  write_file(orv / "MWORK/USERS.DAT", users);

  ProgramResult undone = undo(orv.path);

  EXPECT_EQ(undone.status, 0) << undone.output;
  EXPECT_EQ(read_tree(orv.path), before);
}

// Where completing would pass the board's 32767 users and putting back would
// lose a user, the run is completed as far as the board has room, and the
// users that did not fit are named for a later conversion.
TEST(Recovery, AtTheBoardsLimitTheRunIsCompletedAsFarAsItFitsAndTheRestAreNamed) {
  ConversionFixture fixture;
  fixture.board.conferences = 2;
  fixture.board.file_areas = 3;
  fixture.board.users = numbered_users(32750);
  fixture.source = numbered_spitfire_users(17);
  ScratchDir sf, orv;
  lay_out_fixture(fixture, sf.path, orv.path);
  ChildRun killed = run_converter_killed_at_write({sf.path, orv.path}, "USERS.DAT", 6);
  ASSERT_EQ(killed.status, 128 + SIGKILL);
  ASSERT_EQ(file_length(orv / "MWORK/USERS.DAT"), (32750 + 5) * 256);
  UseMade registered = use_board(orv.path, BoardUse::CAREFUL_REGISTRATION, run_names(17), SUP);
  ASSERT_EQ(registered.user, 32756);

  ProgramResult undone = undo(orv.path);

  EXPECT_EQ(undone.status, 0) << undone.output << undone.errors;
  EXPECT_EQ(undone.output,
            "USERS.DAT: completed: 32767 users (the run's 16 among them)\n"
            "USERS.SUP: completed: 32767 records\n"
            "USERS.IDX: written as the run writes it (32767 entries)\n"
            "ALIAS.IDX: written as the run writes it (32767 entries)\n"
            "Not on the board, for want of room: \"User 0017\"\n"
            "Completed: " + orv.path + " holds the run as far as the board has room: user 32756 \"Walk In\" was "
            "added by another program after the run's first records, and putting the board back would lose him; the "
            "user above did not fit the board's 32767: convert them once there is room (brelmoxa --new-only "
            "SPITFIREDIR " + orv.path + " converts only the users not on the board yet)\n");
  EXPECT_FALSE(fs::exists(orv / "MWORK/BRELMOXA.JNL"));
  Bytes users = read_file(orv / "MWORK/USERS.DAT");
  EXPECT_EQ(Bytes(users.begin() + 32755 * 256, users.begin() + 32756 * 256), registered.record);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&users[32766 * 256])), "User 0016");
  ProgramResult checked = run_program(BOARDCHECK_BINARY, {orv.path});
  EXPECT_EQ(checked.status, 0) << checked.output;
}

// A put-back that could not remove its journal has not ended: the journal
// would refuse every later run, so the run says so and ends as one whose
// journal stays, and the undo then finds nothing of the run on the board.
TEST(Recovery, APutBackWhoseJournalCannotBeRemovedSendsTheOperatorToTheUndo) {
  ScratchDir sf, orv;
  lay_out_fixture(numbered_fixture(3, 4), sf.path, orv.path);
  std::map<std::string, Bytes> before = read_tree(orv / "MWORK");
  ChildRun run = run_converter_in_child({sf.path, orv.path}, [] {
    HostFaults::install();
    HostFaults::arm({.call = HostCall::PWRITE, .error = ENOSPC, .file = "ALIAS.IDX"});
    HostFaults::arm({.call = HostCall::UNLINK, .error = EIO, .file = "BRELMOXA.JNL"});
  });
  EXPECT_EQ(run.status, 3) << run.output << run.errors;
  EXPECT_TRUE(run.errors.ends_with("brelmoxa: the board was put back, but its journal could not be removed "
                                   "(input/output error): the journal stays; run brelmoxa --undo " + orv.path + "\n"))
      << run.errors;
  EXPECT_EQ(run.errors.find("as it was before the run"), std::string::npos) << run.errors;
  ASSERT_TRUE(fs::exists(orv / "MWORK/BRELMOXA.JNL"));

  ProgramResult undone = undo(orv.path);
  EXPECT_EQ(undone.status, 0) << undone.output << undone.errors;
  EXPECT_FALSE(fs::exists(orv / "MWORK/BRELMOXA.JNL"));
  EXPECT_EQ(read_tree(orv / "MWORK"), before);
}

// The run's own put-back meets the board's limit as the undo does: it
// completes the run as far as it fits, and names the users left out.
TEST(Recovery, APutBackThatCompletesAtTheBoardsLimitNamesWhoDidNotFit) {
  ConversionFixture fixture;
  fixture.board.conferences = 2;
  fixture.board.file_areas = 3;
  fixture.board.users = numbered_users(32763);
  fixture.source = numbered_spitfire_users(4);
  ScratchDir sf, orv;
  lay_out_fixture(fixture, sf.path, orv.path);
  std::string users = orv / "MWORK/USERS.DAT";
  Bytes walk_in = user_record_bytes({"Walk In", "WALK IN"});
  ChildRun run = run_converter_in_child({sf.path, orv.path}, [&] {
    HostFaults::install();
    // A program that takes no locks appends a user after the run's second.
    HostFaults::arm({.call = HostCall::PWRITE, .nth = 2, .file = "USERS.DAT",
                     .after = [users, walk_in] { append_file(users, walk_in); }});
  });
  EXPECT_EQ(run.status, 2) << run.errors;
  EXPECT_TRUE(run.errors.ends_with(
      "brelmoxa: the board could not be put back without losing user 32766 \"Walk In\", whom another program added "
      "during the run: the run was completed as far as the board has room, and the board holds 3 of its 4 users; "
      "not on it, for want of room: \"User 0004\" (brelmoxa --new-only SPITFIREDIR " + orv.path +
      " converts them once there is room)\n"))
      << run.errors;
  EXPECT_FALSE(fs::exists(orv / "MWORK/BRELMOXA.JNL"));
  EXPECT_EQ(file_length(users), 32767 * 256);
  ProgramResult checked = run_program(BOARDCHECK_BINARY, {orv.path});
  EXPECT_EQ(checked.status, 0) << checked.output;
}

// A run that fails after another program appended a user during it cannot
// be put back without losing him: it is completed, says so, and ends with
// its own status; the same for a stop signal.
TEST(Recovery, APutBackThatHadToCompleteSaysSoAndEndsWithItsOwnStatus) {
  struct Case {
    const char* what;
    HostFault at_the_index;  // at the run's save of USERS.IDX
    std::string first_line;  // on standard error, after the message's own detail
  };
  const Case cases[] = {
      {"a full disk", {.call = HostCall::PWRITE, .error = ENOSPC, .file = "USERS.IDX"}, ""},
      {"SIGTERM", {.call = HostCall::PWRITE, .file = "USERS.IDX", .before = [] { raise(SIGTERM); }},
       "brelmoxa: stopped by SIGTERM\n"},
  };
  Bytes walk_in = user_record_bytes({"Walk In", "WALK IN"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir sf, orv;
    lay_out_fixture(numbered_fixture(3, 4), sf.path, orv.path);
    std::string users = orv / "MWORK/USERS.DAT";
    HostFault at_index = c.at_the_index;
    ChildRun run = run_converter_in_child({sf.path, orv.path}, [&] {
      HostFaults::install();
      // A program that takes no locks appends a user after the run's second.
      HostFaults::arm({.call = HostCall::PWRITE, .nth = 2, .file = "USERS.DAT",
                       .after = [users, walk_in] { append_file(users, walk_in); }});
      HostFaults::arm(at_index);
    });

    EXPECT_EQ(run.status, 2) << run.output << run.errors;
    EXPECT_NE(run.errors.find(c.first_line + "brelmoxa: the board could not be put back without losing user 6 "
                                             "\"Walk In\", whom another program added during the run: the run was "
                                             "completed instead, and the board holds all 4 of its users\n"),
              std::string::npos)
        << run.errors;
    EXPECT_EQ(run.errors.find("as it was before the run"), std::string::npos) << run.errors;
    EXPECT_FALSE(fs::exists(orv / "MWORK/BRELMOXA.JNL"));
    EXPECT_EQ(file_length(users), 8 * 256);
    ProgramResult checked = run_program(BOARDCHECK_BINARY, {orv.path});
    EXPECT_EQ(checked.status, 0) << checked.output;
  }
}

// The run's hold on the place past the last record of USERS.DAT and USERS.SUP
// lasts until its journal is gone: at the commit, and at the end of a
// put-back, a careful program's append still waits.
TEST(Recovery, TheHoldLastsUntilTheJournalIsGone) {
  struct Case {
    const char* what;
    bool undo;        // of a run killed between two users, rather than a run
    std::vector<HostFault> faults;
    off_t users_end;  // where a careful program would append its user
  };
  const Case cases[] = {
      {"the commit", false, {}, 7 * 256},
      {"the put-back of a run whose USERS.SUP sync failed", false,
       {{.call = HostCall::FSYNC, .error = EIO, .file = "USERS.SUP"}}, 3 * 256},
      // The undo takes its hold where the killed run's records end, and
      // brings it down to where it cuts.
      {"the undo", true, {}, 3 * 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir sf, orv;
    lay_out_fixture(numbered_fixture(3, 4), sf.path, orv.path);
    std::vector<std::string> args = {sf.path, orv.path};
    if (c.undo) {
      ASSERT_EQ(run_converter_killed_at_write(args, "USERS.SUP", 2).status, 128 + SIGKILL);
      args = {"--undo", orv.path};
    }
    HeldRun run(args, {{HostCall::UNLINK, "BRELMOXA.JNL", 1}}, c.faults);
    EXPECT_TRUE(fs::exists(orv / "MWORK/BRELMOXA.JNL"));
    EXPECT_FALSE(range_is_free(orv / "MWORK/USERS.DAT", c.users_end, 256));
    EXPECT_FALSE(range_is_free(orv / "MWORK/USERS.SUP", c.users_end / 256 * SUP, SUP));
    run.release();
    run.program->finish();
    EXPECT_TRUE(range_is_free(orv / "MWORK/USERS.DAT", c.users_end, 256));
  }
}

// The undo looks at the room on the disk before it completes a run, and
// changes nothing where there is too little; one that fails part way says
// what it changed, and the next undo brings the board to an end.
TEST(Recovery, TheUndoLooksAtTheRoomBeforeItCompletesAndSaysWhatItChangedWhenItFails) {
  ScratchDir sf, start;
  lay_out_fixture(numbered_fixture(3, 4), sf.path, start.path);
  ChildRun killed = run_converter_killed_at_write({sf.path, start.path}, "USERS.SUP", 2);
  ASSERT_EQ(killed.status, 128 + SIGKILL);
  use_board(start.path, BoardUse::CAREFUL_REGISTRATION, run_names(4), SUP);
  BoardTree left = read_tree(start.path);

  {
    SCOPED_TRACE("too little room");
    ScratchDir orv;
    lay_out_tree(left, orv.path);
    ChildRun undone = run_converter_in_child({"--undo", orv.path}, [] {
      HostFaults::install();
      HostFaults::free_space(8192);
    });
    EXPECT_EQ(undone.status, 1);
    EXPECT_EQ(undone.output.rfind("Cannot undo: not enough disk space to complete the run: it needs about ", 0), 0u)
        << undone.output;
    EXPECT_NE(undone.output.find(" bytes on the disk of MWORK, and 8192 are free\nNothing was changed; "), std::string::npos)
        << undone.output;
    EXPECT_EQ(read_tree(orv.path), left);
  }
  {
    SCOPED_TRACE("the disk full part way");
    ScratchDir orv;
    lay_out_tree(left, orv.path);
    ChildRun undone = run_converter_in_child({"--undo", orv.path}, [] {
      HostFaults::install();
      HostFaults::fail_on("USERS.DAT", HostCall::PWRITE, 2, ENOSPC, HostFault::EVERY);
    });
    EXPECT_EQ(undone.status, 3) << undone.output;
    EXPECT_NE(undone.output.find("MWORK\\BRELMOXA.JNL stays, and the lines above say how far this undo got"),
              std::string::npos)
        << undone.output;
    EXPECT_TRUE(fs::exists(orv / "MWORK/BRELMOXA.JNL"));
    ProgramResult again = undo(orv.path);
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(file_length(orv / "MWORK/USERS.DAT"), 8 * 256);
    ProgramResult checked = run_program(BOARDCHECK_BINARY, {orv.path});
    EXPECT_EQ(checked.status, 0) << checked.output;
  }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RECOVERY_UNDER_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define RECOVERY_UNDER_ADDRESS_SANITIZER 1
#endif

// Memory that runs out is a fatal condition like a full disk, at whatever
// point of the run: before the journal a refusal, after it a put-back, and
// never a crash or a board left half converted.
TEST(Recovery, MemoryThatRunsOutAnywhereIsRefusedOrPutBack) {
#ifdef RECOVERY_UNDER_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under a memory limit";
#else
  ConversionFixture fixture = numbered_fixture(100, 3000);
  ScratchDir sf, start, reports;
  lay_out_fixture(fixture, sf.path, start.path);
  BoardTree before = read_tree(start.path);
  bool converted = false, put_back = false;
  for (rlim_t limit = 4u << 20; limit < (64u << 20) && !converted; limit += 128u << 10) {
    SCOPED_TRACE("at most " + std::to_string(limit / 1024) + " KiB");
    ScratchDir orv;
    lay_out_tree(before, orv.path);
    std::string report = reports / ("moved-" + std::to_string(limit) + ".csv");
    ProgramResult r = run_program(BRELMOXA_BINARY, {"--report", report, sf.path, orv.path}, "", [limit] {
      struct rlimit memory = {limit, limit};
      setrlimit(RLIMIT_AS, &memory);
    });
    // The loader, or the runtime before the program's first word, found no
    // room: nothing of the program ran.
    if (r.status == 127 || r.output.empty()) {
      EXPECT_EQ(read_tree(orv.path), before);
      continue;
    }
    converted = r.status == 0;
    if (converted) break;
    EXPECT_EQ(r.status, 1) << r.output << r.errors;
    EXPECT_TRUE(r.output.ends_with("Not enough memory!")) << r.output;
    put_back = put_back || r.errors.find("brelmoxa: the board is as it was before the run\n") != std::string::npos;
    EXPECT_FALSE(fs::exists(orv / "MWORK/BRELMOXA.JNL"));
    EXPECT_FALSE(fs::exists(report));
    EXPECT_EQ(read_tree(orv.path), before);
    if (testing::Test::HasFailure()) return;
  }
  EXPECT_TRUE(converted) << "no limit let the run through";
  EXPECT_TRUE(put_back) << "no limit met the run after its journal";
#endif
}

// A user the operator renames after the stop is keyed under his new name in
// the index his program rewrote: the undo never puts back the journal's copy,
// which keys him under the old one.
TEST(Recovery, AUserRenamedSinceTheStopIsFoundUnderHisNewName) {
  ScratchDir sf, orv;
  lay_out_fixture(numbered_fixture(3, 4), sf.path, orv.path);
  ASSERT_EQ(run_converter_killed_at_write({sf.path, orv.path}, "USERS.SUP", 2).status, 128 + SIGKILL);
  Bytes users = read_file(orv / "MWORK/USERS.DAT");
  memset(users.data() + 256, 0, 31);
  memcpy(users.data() + 256, "Renamed User", 13);
  write_file(orv / "MWORK/USERS.DAT", users);
  std::vector<IndexPair> entries = read_index_pairs(read_file(orv / "MWORK/USERS.IDX"));
  for (IndexPair& entry : entries)
    if (entry.second == 2) entry.first = reference_crc("Renamed User");
  std::sort(entries.begin(), entries.end(), [](const IndexPair& a, const IndexPair& b) { return a.first < b.first; });
  write_file(orv / "MWORK/USERS.IDX", index_bytes(entries));

  ProgramResult undone = undo(orv.path);

  EXPECT_EQ(undone.status, 0) << undone.output;
  EXPECT_NE(undone.output.find("USERS.IDX: kept as it is (3 entries, one for each user)\n"), std::string::npos)
      << undone.output;
  EXPECT_TRUE(undone.output.ends_with("Undone: " + orv.path + " holds none of the run's users; the board keeps what "
                                      "other programs did since the run began\n"))
      << undone.output;
  ProgramResult checked = run_program(BOARDCHECK_BINARY, {orv.path});
  EXPECT_EQ(checked.status, 0) << checked.output;
}

// An index another program wrote since the stop is kept only where it is a
// true index of the users the board keeps: in key order, each user once.
TEST(Recovery, AnIndexAnotherProgramWroteIsKeptOnlyWhereItIsATrueOne) {
  struct Case {
    const char* what;
    std::function<void(std::vector<IndexPair>*)> spoil;
    std::string line;
  };
  const Case cases[] = {
      {"a true one", nullptr, "USERS.IDX: kept as it is (4 entries, one for each user)"},
      {"out of key order", [](std::vector<IndexPair>* e) { std::swap((*e)[0], (*e)[3]); },
       "USERS.IDX: written as the run writes it (4 entries)"},
      {"a user's entry twice, another's missing", [](std::vector<IndexPair>* e) { (*e)[1] = (*e)[0]; },
       "USERS.IDX: written as the run writes it (4 entries)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir sf, orv;
    lay_out_fixture(numbered_fixture(3, 4), sf.path, orv.path);
    ChildRun killed = run_converter_killed_at_write({sf.path, orv.path}, "USERS.DAT", 1);
    ASSERT_EQ(killed.status, 128 + SIGKILL);
    use_board(orv.path, BoardUse::CAREFUL_REGISTRATION, run_names(4), SUP);
    std::vector<IndexPair> entries = read_index_pairs(read_file(orv / "MWORK/USERS.IDX"));
    ASSERT_EQ(entries.size(), 4u);
    if (c.spoil) c.spoil(&entries);
    write_file(orv / "MWORK/USERS.IDX", index_bytes(entries));

    ProgramResult undone = undo(orv.path);

    EXPECT_EQ(undone.status, 0) << undone.output;
    EXPECT_NE(undone.output.find(c.line + "\n"), std::string::npos) << undone.output;
    ProgramResult checked = run_program(BOARDCHECK_BINARY, {orv.path});
    EXPECT_EQ(checked.status, 0) << checked.output;
  }
}

// Where a power cut lost the run's first supplement record, the place still
// holds the part of a record that stood past the last user before the run;
// completing the run writes the run's user his own empty record there.
TEST(Recovery, CompletingTheRunWritesTheSupplementRecordsAStopLeftUndone) {
  ScratchDir sf, orv;
  lay_out_fixture(numbered_fixture(3, 4), sf.path, orv.path);
  append_file(orv / "MWORK/USERS.SUP", Bytes(5, 0x33));
  ASSERT_EQ(run_converter_killed_at_write({sf.path, orv.path}, "USERS.SUP", 2).status, 128 + SIGKILL);
  Bytes sups = read_file(orv / "MWORK/USERS.SUP");
  ASSERT_EQ(sups.size(), 4 * SUP);
  std::fill(sups.begin() + 3 * SUP, sups.begin() + 3 * SUP + 5, 0x33);  // the run's write of it lost
  write_file(orv / "MWORK/USERS.SUP", sups);
  use_board(orv.path, BoardUse::CAREFUL_REGISTRATION, run_names(4), SUP);

  ProgramResult undone = undo(orv.path);

  EXPECT_EQ(undone.status, 0) << undone.output;
  Bytes completed = read_file(orv / "MWORK/USERS.SUP");
  ASSERT_EQ(completed.size(), 8 * SUP);
  EXPECT_EQ(Bytes(completed.begin() + 3 * SUP, completed.begin() + 4 * SUP), Bytes(SUP, 0));
}

// A put-back that keeps another program's user does not call the board as it
// was before the run: the run's own put-back and an undo of a run that wrote
// none of its users each say what the board keeps.
TEST(Recovery, APutBackThatKeepsAnotherProgramsUserSaysSo) {
  Bytes walk_in = user_record_bytes({"Walk In", "WALK IN"});
  struct Case {
    const char* what;
    HostFault stop;  // after the user appended once the journal is written
    bool killed;     // then the undo
  };
  const Case cases[] = {
      {"the run's own put-back after a full disk", {.call = HostCall::PWRITE, .error = ENOSPC, .file = "ALIAS.IDX"},
       false},
      {"an undo of a run killed before its first user",
       {.call = HostCall::PWRITE, .file = "USERS.DAT", .before = [] { kill(getpid(), SIGKILL); }}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir sf, orv;
    lay_out_fixture(numbered_fixture(3, 4), sf.path, orv.path);
    std::string users = orv / "MWORK/USERS.DAT";
    HostFault stop = c.stop;
    ChildRun run = run_converter_in_child({sf.path, orv.path}, [users, walk_in, stop] {
      HostFaults::install();
      HostFaults::arm({.call = HostCall::FSYNC, .file = "BRELMOXA.JNL", .after = [users, walk_in] { append_file(users, walk_in); }});
      HostFaults::arm(stop);
    });
    if (c.killed) {
      ASSERT_EQ(run.status, 128 + SIGKILL);
      ProgramResult undone = undo(orv.path);
      EXPECT_EQ(undone.status, 0) << undone.output << undone.errors;
      EXPECT_TRUE(undone.output.ends_with("Undone: none of the run's users stands on " + orv.path +
                                          "; the board keeps what other programs did since the run began\n"))
          << undone.output;
    } else {
      EXPECT_EQ(run.status, 1) << run.output << run.errors;
      EXPECT_TRUE(run.errors.ends_with("brelmoxa: the run is undone: the board holds none of its users, and keeps "
                                       "what other programs changed meanwhile\n"))
          << run.errors;
    }
    EXPECT_FALSE(fs::exists(orv / "MWORK/BRELMOXA.JNL"));
    Bytes board_users = read_file(users);
    ASSERT_EQ(board_users.size(), 4u * 256);
    EXPECT_EQ(Bytes(board_users.begin() + 3 * 256, board_users.end()), walk_in);
  }
}

// A user another program appended in front of the run's first record is kept
// in his place when the run is put back: the board is cut at the run's first
// slot, not completed.
TEST(Recovery, AUserAppendedInFrontOfTheRunsFirstRecordStaysWhenTheRunIsPutBack) {
  ScratchDir sf, orv;
  lay_out_fixture(numbered_fixture(3, 4), sf.path, orv.path);
  std::string users = orv / "MWORK/USERS.DAT";
  Bytes walk_in = user_record_bytes({"Walk In", "WALK IN"});
  ChildRun killed = run_converter_in_child({sf.path, orv.path}, [users, walk_in] {
    HostFaults::install();
    // Appended without locks once the journal is written, before the run's first user.
    HostFaults::arm({.call = HostCall::FSYNC, .file = "BRELMOXA.JNL", .after = [users, walk_in] { append_file(users, walk_in); }});
    HostFaults::arm({.call = HostCall::PWRITE, .nth = 2, .file = "USERS.SUP", .before = [] { kill(getpid(), SIGKILL); }});
  });
  ASSERT_EQ(killed.status, 128 + SIGKILL);

  ProgramResult undone = undo(orv.path);

  EXPECT_EQ(undone.status, 0) << undone.output;
  EXPECT_NE(undone.output.find("USERS.DAT: cut back to 4 users (2 added by the run removed, 1 added by other programs "
                               "kept)\n"),
            std::string::npos)
      << undone.output;
  Bytes board_users = read_file(users);
  ASSERT_EQ(board_users.size(), 4u * 256);
  EXPECT_EQ(Bytes(board_users.begin() + 3 * 256, board_users.end()), walk_in);
  ProgramResult checked = run_program(BOARDCHECK_BINARY, {orv.path});
  EXPECT_EQ(checked.status, 0) << checked.output;
}

// An undo whose write, cut or removal fails (an I/O error, a full disk) at
// any of its calls ends with the journal left and says how far it got; the
// next undo brings the board to an end.
TEST(Recovery, AnUndoThatFailsAtAnyOfItsChangesIsTakenAgain) {
  struct Base {
    const char* what;
    bool registered;  // a caller registered after the kill: the undo completes the run
  };
  const Base bases[] = {{"putting back", false}, {"completing", true}};
  const HostCall calls[] = {HostCall::PWRITE, HostCall::FTRUNCATE, HostCall::UNLINK};
  for (const Base& base : bases) {
    ScratchDir sf, start;
    lay_out_fixture(numbered_fixture(3, 4), sf.path, start.path);
    ASSERT_EQ(run_converter_killed_at_write({sf.path, start.path}, "USERS.SUP", 2).status, 128 + SIGKILL);
    if (base.registered) use_board(start.path, BoardUse::CAREFUL_REGISTRATION, run_names(4), SUP);
    BoardTree left = read_tree(start.path);
    ScratchDir clean;
    lay_out_tree(left, clean.path);
    ASSERT_EQ(undo(clean.path).status, 0);
    BoardTree recovered = read_tree(clean.path);
    for (HostCall call : calls) {
      for (int error : {EIO, ENOSPC}) {
        for (int nth = 1;; ++nth) {
          SCOPED_TRACE(std::string(base.what) + ": call kind " + std::to_string(static_cast<int>(call)) + " number " +
                       std::to_string(nth) + " fails with " + strerror(error));
          ScratchDir orv;
          lay_out_tree(left, orv.path);
          ChildRun failed = run_converter_in_child({"--undo", orv.path}, [call, nth, error] {
            HostFaults::install();
            HostFaults::fail(call, nth, error);
          });
          if (failed.status == 0) break;  // no such call: every one has been struck
          EXPECT_TRUE(failed.status == 1 || failed.status == 3) << failed.output;
          EXPECT_TRUE(fs::exists(orv / "MWORK/BRELMOXA.JNL"));
          ProgramResult again = undo(orv.path);
          EXPECT_EQ(again.status, 0) << again.output;
          EXPECT_EQ(read_tree(orv.path), recovered) << failed.output << again.output;
          if (testing::Test::HasFailure()) return;
        }
      }
    }
  }
}
