// A conversion is all or nothing: the real program killed at chosen points
// and the board put back by the undo, stop signals, torn journals, an undo
// that meets another program's user, and runs that meet a journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <pwd.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "converter/command_line.h"
#include "rules/journal_layout.h"
#include "rules/journal_state.h"
#include "samples/files.h"
#include "tests/support/child_run.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/held_run.h"
#include "tests/support/host_faults.h"
#include "tests/support/lock_holder.h"
#include "tests/support/scratch_host.h"
#include "tests/support/started_program.h"

namespace fs = std::filesystem;

namespace {

const std::string BANNER =
    "BRELMOXA- Spitfire 3.x to Orvale 5.x Conversion Program\n"
    "Appends every Spitfire user to the Orvale user files and name indexes\n"
    "\n";

// 26-byte supplement records.
ConversionFixture three_users_and_four_to_convert() { return numbered_fixture(3, 4); }

ProgramResult undo(const std::string& orv) { return run_program(BRELMOXA_BINARY, {"--undo", orv}); }

const std::string NEVER_WHOLE_REMOVED =
    "BRELMOXA.JNL: never written whole, so its run changed nothing: removed; the board is as other programs left it\n";

// ---------------------------------------------------------------- crash points

// The run dies by SIGKILL at one host call: the nth write to a file (after
// writing half of it, for a torn write), or the removal of the journal.
struct CrashPoint {
  const char* what;
  const char* file;  // the file the call is made on
  enum { WRITE, BEFORE_REMOVAL, AFTER_REMOVAL } call;
  int nth;
  bool torn;
  bool converted;  // after the undo, the board is a whole run's (else as before)
};

void die() { kill(getpid(), SIGKILL); }

// In the forked child of the run: the toolkit kills it at point.
void arm_crash(const CrashPoint& point) {
  HostFaults::install();
  switch (point.call) {
    case CrashPoint::WRITE:
      if (point.torn)
        HostFaults::arm({.call = HostCall::PWRITE, .nth = point.nth, .torn = true, .file = point.file, .after = die});
      else
        HostFaults::arm({.call = HostCall::PWRITE, .nth = point.nth, .file = point.file, .before = die});
      break;
    case CrashPoint::BEFORE_REMOVAL:
      HostFaults::arm({.call = HostCall::UNLINK, .file = point.file, .before = die});
      break;
    case CrashPoint::AFTER_REMOVAL:
      HostFaults::arm({.call = HostCall::UNLINK, .file = point.file, .after = die});
      break;
  }
}

const CrashPoint CRASH_POINTS[] = {
    {"before the first record", "USERS.DAT", CrashPoint::WRITE, 1, false, false},
    {"while the journal is written", "BRELMOXA.JNL", CrashPoint::WRITE, 1, true, false},
    {"between a user record and its supplement record", "USERS.SUP", CrashPoint::WRITE, 2, false, false},
    {"in the middle of a user record", "USERS.DAT", CrashPoint::WRITE, 3, true, false},
    {"inside the save of USERS.IDX", "USERS.IDX", CrashPoint::WRITE, 1, true, false},
    {"inside the save of ALIAS.IDX", "ALIAS.IDX", CrashPoint::WRITE, 1, true, false},
    {"just before the journal's removal", "BRELMOXA.JNL", CrashPoint::BEFORE_REMOVAL, 1, false, false},
    {"just after the journal's removal", "BRELMOXA.JNL", CrashPoint::AFTER_REMOVAL, 1, false, true},
};

// A run of the board in orv killed between its second and third users, its
// journal left: true once the kill came where it was meant to.
bool killed_between_two_users(const ScratchDir& sf, const ScratchDir& orv) {
  ChildRun killed = run_converter_in_child({sf.path, orv.path}, [] { arm_crash(CRASH_POINTS[2]); });
  return killed.status == 128 + SIGKILL;
}

}  // namespace

TEST(Journal, AKilledRunIsPutBackByTheUndoFromEveryPoint) {
  ConversionFixture fixture = three_users_and_four_to_convert();
  CleanRun clean = clean_run(fixture);
  for (const CrashPoint& point : CRASH_POINTS) {
    SCOPED_TRACE(point.what);
    ScratchDir sf, orv;
    lay_out_fixture(fixture, sf.path, orv.path);
    age_files(orv.path);
    std::map<std::string, FileState> before = file_states(orv.path);

    ChildRun killed = run_converter_in_child({sf.path, orv.path}, [point] { arm_crash(point); });
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.output;
    // Standard output is flushed before the commit: a log kept in a file (here
    // a pipe, as fully buffered) holds every line of a run killed at its end.
    if (point.call != CrashPoint::WRITE) {
      EXPECT_EQ(killed.output, clean.output);
    }

    ProgramResult undone = undo(orv.path);
    EXPECT_EQ(undone.status, 0) << undone.output;
    EXPECT_FALSE(fs::exists(orv / "MWORK/BRELMOXA.JNL"));
    if (point.converted) {
      EXPECT_EQ(undone.output, "Nothing to undo: " + orv.path + " has no unfinished conversion\n");
      EXPECT_EQ(read_tree(orv.path), clean.board);
    } else {
      EXPECT_EQ(file_states(orv.path), before);
    }
  }
}

// What the undo says, file by file, for a run killed between two users.
TEST(Journal, TheUndoSaysWhatItDidToEachFile) {
  ConversionFixture fixture = three_users_and_four_to_convert();
  ScratchDir sf, orv;
  lay_out_fixture(fixture, sf.path, orv.path);
  ASSERT_TRUE(killed_between_two_users(sf, orv));

  ProgramResult undone = undo(orv.path);

  EXPECT_EQ(undone.status, 0);
  EXPECT_EQ(undone.output,
            "MCONF.DAT: as before the run\n"
            "FAREA.DAT: as before the run\n"
            "USERS.DAT: cut back to 3 users (2 added by the run removed)\n"
            "USERS.SUP: cut back to 78 bytes\n"
            "USERS.IDX: put back as before the run (3 entries)\n"
            "ALIAS.IDX: put back as before the run (3 entries)\n"
            "Undone: " + orv.path + " is as it was before the run\n");
  ProgramResult again = undo(orv.path);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.output, "Nothing to undo: " + orv.path + " has no unfinished conversion\n");
}

// A board that had no user files yet: the files the run created go again.
namespace {

// Two Spitfire users to convert onto a board whose MWORK holds none of the
// files the run may create.
void lay_out_board_without_user_files(const std::string& sf, const std::string& orv) {
  ConversionFixture fixture;
  fixture.board.users = {};
  fixture.source = numbered_spitfire_users(2);
  lay_out_fixture(fixture, sf, orv);
  for (const char* file : {"MWORK/USERS.DAT", "MWORK/USERS.SUP", "MWORK/USERS.IDX", "MWORK/ALIAS.IDX",
                           "MWORK/MCONF.DAT", "MWORK/FAREA.DAT"})
    fs::remove(orv + "/" + file);
}

}  // namespace

TEST(Journal, TheUndoRemovesTheFilesTheRunCreated) {
  ScratchDir sf, orv;
  lay_out_board_without_user_files(sf.path, orv.path);
  std::map<std::string, Bytes> before = read_tree(orv.path);
  // inside the save of ALIAS.IDX
  ChildRun killed = run_converter_in_child({sf.path, orv.path}, [] { arm_crash(CRASH_POINTS[5]); });
  ASSERT_EQ(killed.status, 128 + SIGKILL);

  ProgramResult undone = undo(orv.path);

  EXPECT_EQ(undone.status, 0) << undone.output;
  EXPECT_EQ(undone.output,
            "MCONF.DAT: removed (the run had created it)\n"
            "FAREA.DAT: removed (the run had created it)\n"
            "USERS.DAT: removed (the run had created it)\n"
            "USERS.SUP: removed (the run had created it)\n"
            "USERS.IDX: removed (the run had created it)\n"
            "ALIAS.IDX: removed (the run had created it)\n"
            "Undone: " + orv.path + " is as it was before the run\n");
  EXPECT_EQ(read_tree(orv.path), before);
}

// A board that had no user files: what another program wrote to a file the
// run created is not the run's, before the undo or while it works. The undo
// leaves that file and says so.
TEST(Journal, TheUndoKeepsWhatAnotherProgramWroteToAFileTheRunCreated) {
  struct Case {
    const char* what;
    std::function<void(const std::string& orv)> before_undo;
    std::function<void(const std::string& orv)> during_undo;  // when it locks USERS.DAT to cut it
    const char* kept;                                         // the file that stays, with what was written
    std::string line;                                         // what the undo says of it
    int status;
  };
  Bytes walk_in = user_record_bytes({"Walk In", "WALK IN"});
  auto append_walk_in = [walk_in](const std::string& orv) {
    Bytes users = read_file(orv + "/MWORK/USERS.DAT");
    users.insert(users.end(), walk_in.begin(), walk_in.end());
    write_file(orv + "/MWORK/USERS.DAT", users);
  };
  const Case cases[] = {
      {"MCONF.DAT written before the undo",
       [](const std::string& orv) { write_file(orv + "/MWORK/MCONF.DAT", Bytes(256, 'C')); }, nullptr,
       "MWORK/MCONF.DAT", "MCONF.DAT: left: another program has written to it", 0},
      {"a user appended to USERS.DAT while the undo works", nullptr, append_walk_in, "MWORK/USERS.DAT",
       "USERS.DAT: could not be put back (another program wrote to it meanwhile)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir sf, orv;
    lay_out_board_without_user_files(sf.path, orv.path);
    ChildRun killed = run_converter_in_child({sf.path, orv.path}, [] { arm_crash(CRASH_POINTS[5]); });
    ASSERT_EQ(killed.status, 128 + SIGKILL);
    if (c.before_undo) c.before_undo(orv.path);
    std::string board = orv.path;
    auto during = c.during_undo;
    ChildRun undone = run_converter_in_child({"--undo", orv.path}, [board, during] {
      HostFaults::install();
      if (during)
        HostFaults::arm({.call = HostCall::LOCK, .nth = 2, .file = "USERS.DAT",
                         .before = [board, during] { during(board); }});
    });

    EXPECT_EQ(undone.status, c.status) << undone.output;
    EXPECT_NE(undone.output.find(c.line + "\n"), std::string::npos) << undone.output;
    ASSERT_TRUE(fs::exists(orv / c.kept));
    Bytes written = read_file(orv / c.kept);
    if (c.during_undo) EXPECT_EQ(Bytes(written.end() - 256, written.end()), walk_in);
    else EXPECT_EQ(written, Bytes(256, 'C'));
  }
}

// The files a run created are in MWORK for good before its journal goes: a
// sync of MWORK that fails there is a failed commit, and the board is put back.
TEST(Journal, MworkIsSyncedBeforeTheJournalGoesWhenTheRunCreatedFiles) {
  ConversionFixture fixture;
  fixture.board.users = {};
  fixture.source = numbered_spitfire_users(2);
  ScratchDir sf, orv;
  lay_out_fixture(fixture, sf.path, orv.path);
  for (const char* file : {"MWORK/USERS.IDX", "MWORK/ALIAS.IDX"}) fs::remove(orv / file);
  std::map<std::string, Bytes> before = read_tree(orv.path);
  // The first sync of MWORK is the journal's own.
  ChildRun r = run_converter_in_child({sf.path, orv.path}, [] {
    HostFaults::install();
    HostFaults::arm({.call = HostCall::FSYNC, .nth = 2, .error = EIO, .file = "MWORK"});
  });

  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(r.output.ends_with("Saving New Alias Index File\nDisk write error: BRELMOXA.JNL")) << r.output;
  EXPECT_NE(r.errors.find("the board is as it was before the run"), std::string::npos) << r.errors;
  EXPECT_EQ(read_tree(orv.path), before);
}

// The run appends the users its journal holds: a Spitfire file changed after
// the journal was written changes nothing of the run, which converts the
// file as it found it.
TEST(Journal, TheRunAppendsTheUsersItsJournalHolds) {
  ConversionFixture fixture = three_users_and_four_to_convert();
  CleanRun clean = clean_run(fixture);
  ScratchDir sf, orv;
  lay_out_fixture(fixture, sf.path, orv.path);
  std::string source = sf / "WORK/SFUSERS.DAT";
  ChildRun r = run_converter_in_child({sf.path, orv.path}, [source] {
    HostFaults::install();
    HostFaults::arm({.call = HostCall::FSYNC, .file = "BRELMOXA.JNL", .before = [source] {
                       Bytes b = read_file(source);
                       b[315 + 1] ^= 0x20;  // the second user's name
                       write_file(source, b);
                     }});
  });

  EXPECT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(r.output, clean.output);
  EXPECT_EQ(read_tree(orv.path), clean.board);
}

// ---------------------------------------------------------------- the real program

namespace {

// The program, started on the board and held before it writes the
// supplement record of its second user: by then its first user is on the
// board and its journal is there.
struct HeldConversion {
  ScratchDir sf, orv;
  std::map<std::string, FileState> before;
  std::unique_ptr<HeldRun> holder;
  StartedProgram* program;

  // Held at the nth call on USERS.SUP: a write, or (call) another kind.
  explicit HeldConversion(const ConversionFixture& fixture, int nth_supplement_write = 2,
                          HostCall call = HostCall::PWRITE, const std::vector<HostFault>& faults = {}) {
    lay_out_fixture(fixture, sf.path, orv.path);
    age_files(orv.path);
    before = file_states(orv.path);
    holder = std::make_unique<HeldRun>(std::vector<std::string>{sf.path, orv.path},
                                       std::vector<HeldCall>{{call, "USERS.SUP", nth_supplement_write}}, faults);
    program = holder->program.get();
  }
};

}  // namespace

TEST(Journal, SigkillOfTheRealProgramIsPutBackByTheUndo) {
  HeldConversion run(three_users_and_four_to_convert());
  EXPECT_TRUE(fs::exists(run.orv / "MWORK/BRELMOXA.JNL"));
  run.program->signal(SIGKILL);
  EXPECT_EQ(run.program->finish(), 128 + SIGKILL);
  run.holder->release();

  // The board now refuses every conversion until the undo.
  ProgramResult refused = run_program(BRELMOXA_BINARY, {run.sf.path, run.orv.path});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output, BANNER + "Unfinished conversion on this board: run brelmoxa --undo " + run.orv.path + "\n");
  EXPECT_EQ(refused.errors, "brelmoxa: a run that was stopped left its journal " + run.orv.path +
                                "/MWORK/BRELMOXA.JNL, and nothing was changed now; brelmoxa --undo " + run.orv.path +
                                " puts the board back as it was before that run (or completes the run), then run this "
                                "again\n");

  ProgramResult undone = undo(run.orv.path);
  EXPECT_EQ(undone.status, 0) << undone.output;
  EXPECT_EQ(file_states(run.orv.path), run.before);
}

TEST(Journal, AStopSignalPutsTheBoardBackBeforeTheProgramEnds) {
  ConversionFixture fixture = three_users_and_four_to_convert();
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    HeldConversion run(fixture);
    // The signal comes while the run is held inside a write: it is noted,
    // the write completes, and the run stops at the next user.
    run.program->signal(signal_number);
    run.holder->release();
    EXPECT_EQ(run.program->finish(), 128 + signal_number);
    EXPECT_EQ(run.program->output, first_lines(clean_run(fixture).output, 3 + 2));
    EXPECT_NE(run.program->errors.find("brelmoxa: the board is as it was before the run\n"), std::string::npos)
        << run.program->errors;
    EXPECT_FALSE(fs::exists(run.orv / "MWORK/BRELMOXA.JNL"));
    EXPECT_EQ(file_states(run.orv.path), run.before);
  }
}

// A second stop signal while the board is put back ends the program at once:
// the journal stays, one line says so, and the undo it names finishes the work.
TEST(Journal, ASecondSignalDuringThePutBackStopsAtOnceAndLeavesTheJournal) {
  ConversionFixture fixture = three_users_and_four_to_convert();
  ScratchDir sf, orv;
  lay_out_fixture(fixture, sf.path, orv.path);
  age_files(orv.path);
  std::map<std::string, FileState> before = file_states(orv.path);
  HeldRun run({sf.path, orv.path}, {{HostCall::PWRITE, "USERS.SUP", 2}, {HostCall::FTRUNCATE, "USERS.DAT", 1}});
  run.program->signal(SIGINT);
  run.release();
  ASSERT_TRUE(run.held_again()) << "the put-back did not reach its cut of USERS.DAT";
  run.program->signal(SIGTERM);

  EXPECT_EQ(run.program->finish(), 128 + SIGTERM);
  EXPECT_NE(run.program->errors.find("brelmoxa: stopped by SIGINT\n"), std::string::npos) << run.program->errors;
  EXPECT_NE(run.program->errors.find("brelmoxa: stopped again while putting the board back: the journal stays; run "
                                     "brelmoxa --undo " + orv.path + "\n"),
            std::string::npos)
      << run.program->errors;
  EXPECT_TRUE(fs::exists(orv / "MWORK/BRELMOXA.JNL"));
  ProgramResult undone = undo(orv.path);
  EXPECT_EQ(undone.status, 0) << undone.output;
  EXPECT_EQ(file_states(orv.path), before);
}

// Two runs on one board never mix: while the first holds its journal, a
// second conversion and an undo refuse at once, and the first completes
// exactly as it would alone.
TEST(Journal, ASecondConversionAndAnUndoRefuseWhileARunIsGoing) {
  ConversionFixture fixture = three_users_and_four_to_convert();
  CleanRun clean = clean_run(fixture);
  HeldConversion run(fixture);
  std::map<std::string, FileState> during = file_states(run.orv.path);

  ProgramResult second = run_program(BRELMOXA_BINARY, {run.sf.path, run.orv.path});
  ProgramResult undone = undo(run.orv.path);

  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.output, BANNER + "another conversion is running on this board\n");
  EXPECT_EQ(undone.status, 1);
  EXPECT_EQ(undone.output, "another conversion is running on this board\n");
  // Both name the process that holds the journal, and what to do.
  const std::string pid = std::to_string(run.program->pid);
  const std::string named = "brelmoxa: process " + pid + " holds " + run.orv.path +
                            "/MWORK/BRELMOXA.JNL: wait for its run to end (it ends by itself), then run this again; "
                            "where no process " + pid + " runs on this machine, the run is another machine's on a "
                            "shared board\n";
  EXPECT_EQ(second.errors, named);
  EXPECT_EQ(undone.errors, named);
  EXPECT_EQ(file_states(run.orv.path), during);
  run.holder->release();
  EXPECT_EQ(run.program->finish(), 0) << run.program->output;
  EXPECT_EQ(run.program->output, clean.output);
  EXPECT_EQ(read_tree(run.orv.path), clean.board);
}

// A journal held with no mark of its holder (a run whose mark could not be
// taken) is refused all the same, without a process to name.
TEST(Journal, ARunningConversionWhoseProcessCannotBeToldIsRefusedAsRunning) {
  ConversionFixture fixture = three_users_and_four_to_convert();
  ScratchDir sf, orv;
  lay_out_fixture(fixture, sf.path, orv.path);
  write_file(orv / "MWORK/BRELMOXA.JNL", Bytes(64, 0x4A));
  LockHolder running(orv / "MWORK/BRELMOXA.JNL", JOURNAL_LOCK_OFFSET, 1, true);
  std::map<std::string, FileState> before = file_states(orv.path);
  ProgramResult r = run_program(BRELMOXA_BINARY, {sf.path, orv.path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, BANNER + "another conversion is running on this board\n");
  EXPECT_EQ(r.errors, "brelmoxa: another process holds " + orv.path +
                          "/MWORK/BRELMOXA.JNL: wait for its run to end (it ends by itself), then run this again; "
                          "where none runs on this machine, the run is another machine's on a shared board\n");
  EXPECT_EQ(file_states(orv.path), before);
}

// A user another program appended after the killed run's records is not the
// run's to remove: putting back would lose him, so the undo completes the run
// from its journal (the Spitfire file is gone by then) and says who made it do so.
TEST(Journal, AUserRegisteredBetweenTheKillAndTheUndoMakesItCompleteTheRun) {
  ConversionFixture fixture = three_users_and_four_to_convert();
  CleanRun clean = clean_run(fixture);
  HeldConversion run(fixture);
  run.program->signal(SIGKILL);
  run.program->finish();
  run.holder->release();
  Bytes walk_in = user_record_bytes({"Walk In", "WALK IN"});
  append_file(run.orv / "MWORK/USERS.DAT", walk_in);
  fs::remove_all(run.sf.path);

  ProgramResult undone = undo(run.orv.path);

  EXPECT_EQ(undone.status, 0) << undone.output;
  EXPECT_EQ(undone.output,
            "USERS.DAT: completed: 8 users (the run's 4 among them)\n"
            "USERS.SUP: completed: 8 records\n"
            "USERS.IDX: written as the run writes it (8 entries)\n"
            "ALIAS.IDX: written as the run writes it (8 entries)\n"
            "Completed: " + run.orv.path + " holds the whole run: user 6 \"Walk In\" was added by another program "
            "after the run's first records, and putting the board back would lose him\n");
  EXPECT_FALSE(fs::exists(run.orv / "MWORK/BRELMOXA.JNL"));
  Bytes users = read_file(run.orv / "MWORK/USERS.DAT");
  Bytes converted = clean.board.at("MWORK/USERS.DAT");
  ASSERT_EQ(users.size(), 8u * 256);
  EXPECT_EQ(Bytes(users.begin(), users.begin() + 5 * 256), Bytes(converted.begin(), converted.begin() + 5 * 256));
  EXPECT_EQ(Bytes(users.begin() + 5 * 256, users.begin() + 6 * 256), walk_in);
  EXPECT_EQ(Bytes(users.begin() + 6 * 256, users.end()), Bytes(converted.begin() + 5 * 256, converted.end()));
  EXPECT_EQ(read_file(run.orv / "MWORK/USERS.SUP"), Bytes(8 * 26, 0));
  ProgramResult reindexed = run_program(BRELMOXA_BINARY, {"--reindex", run.orv.path});
  EXPECT_EQ(reindexed.output,
            "USERS.IDX: 8 entries written; 0 were missing, 0 wrong, 0 extra\n"
            "ALIAS.IDX: 8 entries written; 0 were missing, 0 wrong, 0 extra\n");
}

// A journal that never reached the disk whole was torn before the run's
// first change: the undo removes it and says so.
TEST(Journal, ATornJournalIsRemovedAndTheBoardLeftAlone) {
  ConversionFixture fixture = three_users_and_four_to_convert();
  ScratchDir sf, orv;
  lay_out_fixture(fixture, sf.path, orv.path);
  std::map<std::string, Bytes> before = read_tree(orv.path);
  for (const std::string& torn : {std::string(), std::string("BRMXJNL\x1a\x01\x00", 10)}) {
    write_file(orv / "MWORK/BRELMOXA.JNL", bytes_of(torn));
    ProgramResult refused = run_program(BRELMOXA_BINARY, {sf.path, orv.path});
    EXPECT_EQ(refused.output, BANNER + "Unfinished conversion on this board: run brelmoxa --undo " + orv.path + "\n");

    ProgramResult undone = undo(orv.path);

    EXPECT_EQ(undone.status, 0);
    EXPECT_EQ(undone.output, NEVER_WHOLE_REMOVED);
    EXPECT_EQ(read_tree(orv.path), before);
  }
}

// A journal torn while it was written, its header whole: its run changed
// nothing, so it is removed whatever the board did since, and the board is
// left as the board's own use made it.
TEST(Journal, AJournalThatWasNeverWholeGoesWhateverTheBoardDidSince) {
  struct Case {
    const char* what;
    std::function<void(const std::string& orv)> use;
  };
  Bytes walk_in = user_record_bytes({"Walk In", "WALK IN"});
  const Case cases[] = {
      {"the board as the header says", nullptr},
      {"an old user logged on since, in the same second",
       [](const std::string& orv) {
         std::string users = orv + "/MWORK/USERS.DAT";
         int64_t ns = last_write_ns(users);
         Bytes bytes = read_file(users);
         bytes[181] += 1;  // his counter
         write_file(users, bytes);
         set_last_write(users, ns / 1000000000, static_cast<long>(ns % 1000000000 == 0 ? 1 : 0));
       }},
      {"a caller registered since",
       [walk_in](const std::string& orv) {
         append_file(orv + "/MWORK/USERS.DAT", walk_in);
         append_file(orv + "/MWORK/USERS.SUP", Bytes(26, 0));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConversionFixture fixture = three_users_and_four_to_convert();
    ScratchDir sf, orv;
    lay_out_fixture(fixture, sf.path, orv.path);
    ChildRun killed = run_converter_in_child({sf.path, orv.path}, [] { arm_crash(CRASH_POINTS[1]); });
    ASSERT_EQ(killed.status, 128 + SIGKILL);
    if (c.use) c.use(orv.path);
    std::map<std::string, Bytes> used = read_tree(orv.path);
    used.erase("MWORK/BRELMOXA.JNL");

    ProgramResult checked = run_program(BOARDCHECK_BINARY, {orv.path});
    ProgramResult undone = undo(orv.path);

    EXPECT_NE(checked.output.find("Unfinished: "), std::string::npos) << checked.output;
    EXPECT_EQ(undone.status, 0);
    EXPECT_EQ(undone.output, NEVER_WHOLE_REMOVED);
    EXPECT_EQ(read_tree(orv.path), used);
  }
}

// ---------------------------------------------------------------- journal states

namespace {

// The journal a run killed between two users left, changed as a row says.
void rewrite_journal(const std::string& path, const std::function<void(JournalImage*)>& change) {
  JournalImage image;
  Bytes bytes = read_file(path);
  ASSERT_EQ(parse_journal(bytes, &image), JOURNAL_BYTES_WHOLE);
  Bytes run_users(bytes.begin() + image.run_users_at, bytes.begin() + image.run_users_at + image.run_users * 256);
  change(&image);
  write_file(path, journal_bytes(image, run_users));
}

// The board's files without the journal (which a row may make 64 GiB long)
// and without the folders (whose times the row's planting changes).
std::map<std::string, FileState> user_file_states(const std::string& orv) {
  std::map<std::string, FileState> states;
  for (const std::string& name : list_files(orv + "/MWORK"))
    if (name != "BRELMOXA.JNL") states["MWORK/" + name] = FileState{read_file(orv + "/MWORK/" + name), fs::last_write_time(orv + "/MWORK/" + name).time_since_epoch().count()};
  return states;
}

struct JournalStateCase {
  const char* what;
  std::function<void(const std::string& journal)> plant;
  std::string line;           // what all three programs say of it (the conversion: without a line break
                              // where it is a fatal message)
  bool fatal_in_conversion;   // the conversion's line is a fatal message
};

std::vector<JournalStateCase> journal_state_cases() {
  const std::string kept = "; it is kept and nothing was changed";
  return {
      {"one damaged byte in a whole journal",
       [](const std::string& j) {
         Bytes b = read_file(j);
         b[b.size() / 2] ^= 0x40;
         write_file(j, b);
       },
       "Damaged journal on this board: MWORK\\BRELMOXA.JNL fails its checksum" + kept, false},
      {"another layout version",
       [](const std::string& j) {
         Bytes b = read_file(j);
         b[8] = 1;
         write_file(j, b);
       },
       "Journal of another layout on this board: MWORK\\BRELMOXA.JNL (version 1)" + kept, false},
      {"a kind this program does not know",
       [](const std::string& j) { rewrite_journal(j, [](JournalImage* image) { image->kind = 9; }); },
       "Journal of another layout on this board: MWORK\\BRELMOXA.JNL (version 3)" + kept, false},
      {"longer than any run writes", [](const std::string& j) { fs::resize_file(j, 64LL << 30); },
       "Damaged journal on this board: MWORK\\BRELMOXA.JNL is longer than any run writes (68719476736 bytes)" + kept,
       false},
      {"cut short after its header, on a board that holds users of its run",
       [](const std::string& j) { fs::resize_file(j, fs::file_size(j) - 10); },
       "Damaged journal on this board: MWORK\\BRELMOXA.JNL is cut short, and the board holds users of its run" + kept,
       false},
      {"cut short after its header, a byte of the header damaged",
       [](const std::string& j) {
         Bytes b = read_file(j);
         b[116] ^= 0x01;  // USERS.DAT's last-write time
         b.resize(b.size() - 10);
         write_file(j, b);
       },
       "Damaged journal on this board: MWORK\\BRELMOXA.JNL fails its checksum" + kept, false},
      {"a FIFO",
       [](const std::string& j) {
         fs::remove(j);
         ASSERT_EQ(mkfifo(j.c_str(), 0600), 0);
       },
       "Unable to open: BRELMOXA.JNL", true},
      {"a folder",
       [](const std::string& j) {
         fs::remove(j);
         fs::create_directory(j);
       },
       "Unable to open: BRELMOXA.JNL", true},
  };
}

}  // namespace

// A journal no undo can take is kept, and the conversion, the undo and the
// check each refuse the board with the same line; nothing on it changes.
TEST(Journal, EveryJournalStateHasOneAnswerInAllThreePrograms) {
  ConversionFixture fixture = three_users_and_four_to_convert();
  for (const JournalStateCase& c : journal_state_cases()) {
    SCOPED_TRACE(c.what);
    ScratchDir sf, orv;
    lay_out_fixture(fixture, sf.path, orv.path);
    ASSERT_TRUE(killed_between_two_users(sf, orv));
    std::string journal = orv / "MWORK/BRELMOXA.JNL";
    std::map<std::string, FileState> found = user_file_states(orv.path);
    c.plant(journal);

    ProgramResult undone = undo(orv.path);
    ProgramResult converted = run_program(BRELMOXA_BINARY, {sf.path, orv.path});
    ProgramResult checked = run_program(BOARDCHECK_BINARY, {orv.path});

    EXPECT_EQ(undone.status, 1);
    EXPECT_EQ(undone.output, c.line + "\n");
    EXPECT_EQ(converted.status, 1);
    EXPECT_EQ(converted.output, BANNER + c.line + (c.fatal_in_conversion ? "" : "\n"));
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.output.find("Journal: " + c.line + "\n"), std::string::npos) << checked.output;
    EXPECT_TRUE(fs::exists(fs::symlink_status(journal)));
    EXPECT_EQ(user_file_states(orv.path), found);
  }
}

// A journal cut short is told from one that never reached the disk whole by
// the run's users on the board, wherever they stand: a user another program
// appended without locks in front of the run's first record does not hide them.
TEST(Journal, ACutJournalIsKeptWhereAnotherProgramsUserStandsInFrontOfTheRunsUsers) {
  ScratchDir sf, orv;
  lay_out_fixture(three_users_and_four_to_convert(), sf.path, orv.path);
  ASSERT_TRUE(killed_between_two_users(sf, orv));
  std::string users = orv / "MWORK/USERS.DAT";
  Bytes records = read_file(users);
  Bytes walk_in = user_record_bytes({"Walk In", "WALK IN"});
  records.insert(records.begin() + 3 * 256, walk_in.begin(), walk_in.end());
  write_file(users, records);
  std::string journal = orv / "MWORK/BRELMOXA.JNL";
  fs::resize_file(journal, fs::file_size(journal) - 10);
  Bytes cut = read_file(journal);

  ProgramResult undone = undo(orv.path);

  EXPECT_EQ(undone.status, 1) << undone.output << undone.errors;
  EXPECT_EQ(undone.output, "Damaged journal on this board: MWORK\\BRELMOXA.JNL is cut short, and the board holds "
                           "users of its run; it is kept and nothing was changed\n");
  ASSERT_TRUE(fs::exists(journal));
  EXPECT_EQ(read_file(journal), cut);
  EXPECT_EQ(read_file(users), records);
}

// Where the commit is two steps (Windows), its first marks the journal's
// header committed: from there the run is done, and a journal left so is
// removed by whoever meets it, with nothing undone. The mark is believed only
// where the board holds the run: on a board the run had not finished, it is
// a damaged journal, kept.
TEST(Journal, AJournalMarkedCommittedIsBelievedOnlyWhereTheBoardHoldsTheRun) {
  struct Case {
    const char* what;
    CrashPoint killed;
    bool believed;
    std::function<void(const std::string& orv)> after = nullptr;
  };
  const Case cases[] = {
      {"the run killed just before its journal's removal", CRASH_POINTS[6], true},
      {"the run killed between two of its users", CRASH_POINTS[2], false},
      // Every user of the run on the board, but an index not saved whole.
      {"the run killed inside the save of ALIAS.IDX", CRASH_POINTS[5], false},
      // Both indexes saved, but a user of the run gone from the board.
      {"the run killed just before its journal's removal, its last user cut off since", CRASH_POINTS[6], false,
       [](const std::string& orv) { fs::resize_file(orv + "/MWORK/USERS.DAT", 6 * 256); }},
      // Zeros where its last user belongs are what a stop leaves, not a user.
      {"the run killed just before its journal's removal, its last user's place zeros since", CRASH_POINTS[6], false,
       [](const std::string& orv) {
         Bytes users = read_file(orv + "/MWORK/USERS.DAT");
         std::fill(users.begin() + 6 * 256, users.end(), 0);
         write_file(orv + "/MWORK/USERS.DAT", users);
       }},
  };
  ConversionFixture fixture = three_users_and_four_to_convert();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir sf, orv;
    lay_out_fixture(fixture, sf.path, orv.path);
    CrashPoint point = c.killed;
    ChildRun killed = run_converter_in_child({sf.path, orv.path}, [point] { arm_crash(point); });
    ASSERT_EQ(killed.status, 128 + SIGKILL);
    std::string journal = orv / "MWORK/BRELMOXA.JNL";
    Bytes bytes = read_file(journal);
    JournalImage image;
    ASSERT_EQ(parse_journal(bytes, &image), JOURNAL_BYTES_WHOLE);
    Bytes header = journal_commit_header(bytes);
    std::copy(header.begin(), header.end(), bytes.begin());
    write_file(journal, bytes);
    if (c.after) c.after(orv.path);
    std::map<std::string, FileState> found = user_file_states(orv.path);

    ProgramResult checked = run_program(BOARDCHECK_BINARY, {orv.path});
    ProgramResult undone = undo(orv.path);

    EXPECT_EQ(checked.output.find("nfinished"), std::string::npos) << checked.output;
    EXPECT_EQ(undone.status, c.believed ? 0 : 1);
    EXPECT_EQ(undone.output,
              c.believed ? "Nothing to undo: " + orv.path +
                               " has no unfinished conversion (the journal of a run that completed was removed)\n"
                         : "Damaged journal on this board: MWORK\\BRELMOXA.JNL is marked committed, but the board "
                           "does not hold the run it names; it is kept and nothing was changed\n");
    EXPECT_EQ(fs::exists(journal), !c.believed);
    EXPECT_EQ(user_file_states(orv.path), found);
  }
}

// Fields that do not fit the board are refused before anything changes: a
// journal saying that USERS.DAT and USERS.SUP did not exist never removes the
// user base.
TEST(Journal, AJournalWhoseFieldsDoNotFitTheBoardChangesNothing) {
  struct Case {
    const char* what;
    std::function<void(JournalImage*)> change;
    std::string output;
  };
  const std::string kept = "; it is kept and nothing was changed";
  const std::string mend = "\nNothing was changed; MWORK\\BRELMOXA.JNL stays. Mend what that names, then run brelmoxa --undo ";
  auto not_there = [](bool length_kept) {
    return [length_kept](JournalImage* image) {
      for (int file : {JOURNAL_USERS_DAT, JOURNAL_USERS_SUP}) {
        image->files[file].existed = false;
        if (!length_kept) image->files[file].length = 0;
      }
    };
  };
  const Case cases[] = {
      {"USERS.DAT and USERS.SUP said not to exist", not_there(false),
       "Cannot undo: the journal does not fit the board (its user count is not USERS.DAT's length)" + mend},
      {"USERS.DAT and USERS.SUP said not to exist, with their lengths", not_there(true),
       "Damaged journal on this board: MWORK\\BRELMOXA.JNL fails its checksum" + kept + "\n"},
      {"a copy of USERS.IDX one entry short of the file's length",
       [](JournalImage* image) { image->files[JOURNAL_USERS_IDX].content.resize(2 * 6); },
       "Cannot undo: the journal's copy of USERS.IDX is not the file's length" + mend},
      {"a part of a USERS.SUP record the file's length has no room for",
       [](JournalImage* image) { image->files[JOURNAL_USERS_SUP].content = {1, 2, 3}; },
       "Cannot undo: the journal does not fit the board (its partial record of USERS.SUP)" + mend},
  };
  ConversionFixture fixture = three_users_and_four_to_convert();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir sf, orv;
    lay_out_fixture(fixture, sf.path, orv.path);
    ASSERT_TRUE(killed_between_two_users(sf, orv));
    rewrite_journal(orv / "MWORK/BRELMOXA.JNL", c.change);
    std::map<std::string, FileState> found = file_states(orv.path);

    ProgramResult undone = undo(orv.path);

    EXPECT_EQ(undone.status, 1);
    std::string expected = c.output;
    if (expected.starts_with("Cannot undo")) expected += orv.path + " again.\n";
    EXPECT_EQ(undone.output, expected);
    EXPECT_EQ(file_states(orv.path), found);
  }
}

// What the board holds past the journal's lengths that the run cannot have
// written, or a file shorter than the journal found it, is another program's
// doing: the undo names it and changes nothing.
TEST(Journal, BytesTheRunDidNotWriteAreNeverCut) {
  struct Case {
    const char* what;
    std::function<void(const std::string& orv)> change;
    std::string problem;
  };
  // The kill came after the run's first user and its supplement record:
  // USERS.DAT records 4 and USERS.SUP bytes 78-103 are the run's.
  const Case cases[] = {
      {"USERS.DAT cut shorter than the run found it",
       [](const std::string& orv) { fs::resize_file(orv + "/MWORK/USERS.DAT", 2 * 256); },
       "USERS.DAT is shorter than when the run began (512 bytes, then 768)"},
  };
  ConversionFixture fixture = three_users_and_four_to_convert();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir sf, orv;
    lay_out_fixture(fixture, sf.path, orv.path);
    ChildRun killed = run_converter_killed_at_write({sf.path, orv.path}, "USERS.DAT", 2);
    ASSERT_EQ(killed.status, 128 + SIGKILL);
    c.change(orv.path);
    std::map<std::string, FileState> found = file_states(orv.path);

    ProgramResult undone = undo(orv.path);

    EXPECT_EQ(undone.status, 1);
    EXPECT_EQ(undone.output, "Cannot undo: " + c.problem +
                                 "\nNothing was changed; MWORK\\BRELMOXA.JNL stays. Mend what that names, then run "
                                 "brelmoxa --undo " + orv.path + " again.\n");
    EXPECT_EQ(file_states(orv.path), found);
  }
}

// What a power cut leaves of the run's writes to USERS.DAT (synced only at
// the commit) is the run's own: zeros, a record torn part way, the new length
// without the data, a later record on disk before an earlier one. The undo
// cuts it with the rest, from another folder, with the Spitfire file gone.
TEST(Journal, APowerCutsLeftoversOfTheRunsRecordsArePutBack) {
  struct Case {
    const char* what;
    std::function<void(Bytes*)> leave;  // USERS.DAT as the run's kill left it: 3 users and 2 of the run's
  };
  const Case cases[] = {
      {"the first of the run's records zeros, the second on disk", [](Bytes* b) {
         std::fill(b->begin() + 3 * 256, b->begin() + 4 * 256, 0);
       }},
      {"the new length without the data", [](Bytes* b) { b->resize(7 * 256, 0); }},
      {"a record torn part way, zeros after", [](Bytes* b) {
         std::fill(b->begin() + 4 * 256 + 100, b->end(), 0);
       }},
      {"a record torn part way at the end of the file", [](Bytes* b) { b->resize(4 * 256 + 100); }},
      {"both records zeros", [](Bytes* b) { std::fill(b->begin() + 3 * 256, b->end(), 0); }},
  };
  ConversionFixture fixture = three_users_and_four_to_convert();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir sf, orv, elsewhere;
    lay_out_fixture(fixture, sf.path, orv.path);
    age_files(orv.path);
    std::map<std::string, FileState> before = file_states(orv.path);
    ASSERT_TRUE(killed_between_two_users(sf, orv));
    Bytes users = read_file(orv / "MWORK/USERS.DAT");
    ASSERT_EQ(users.size(), 5u * 256);
    c.leave(&users);
    write_file(orv / "MWORK/USERS.DAT", users);
    fs::remove_all(sf.path);

    ProgramResult undone = run_program(BRELMOXA_BINARY, {"--undo", orv.path}, elsewhere.path);

    EXPECT_EQ(undone.status, 0) << undone.output;
    EXPECT_EQ(file_states(orv.path), before);
  }
}

// A USERS.DAT that ends in part of a record is written over by the run's
// first user, as the format says; the journal keeps that part and the undo
// puts it back.
TEST(Journal, APartialLastRecordIsPutBack) {
  ConversionFixture fixture = three_users_and_four_to_convert();
  ScratchDir sf, orv;
  lay_out_fixture(fixture, sf.path, orv.path);
  append_file(orv / "MWORK/USERS.DAT", Bytes(100, 0x5A));
  age_files(orv.path);
  std::map<std::string, FileState> before = file_states(orv.path);
  ASSERT_TRUE(killed_between_two_users(sf, orv));
  ASSERT_EQ(file_length(orv / "MWORK/USERS.DAT"), 5 * 256);

  ProgramResult undone = undo(orv.path);

  EXPECT_EQ(undone.status, 0) << undone.output;
  EXPECT_EQ(file_states(orv.path), before);
}

// An undo run by a member of the board's group who does not own its files may
// change their bytes but not set their times: the bytes are put back, and the
// lines say the times could not be; nothing claims that nothing changed.
TEST(Journal, AGroupMemberWhoDoesNotOwnTheFilesPutsTheBytesBackAndSaysSo) {
  ConversionFixture fixture = three_users_and_four_to_convert();
  ScratchDir sf, orv;
  lay_out_fixture(fixture, sf.path, orv.path);
  std::map<std::string, Bytes> before = read_tree(orv.path);
  ASSERT_TRUE(killed_between_two_users(sf, orv));
  // As root, the board goes to root and the unprivileged user's group; without
  // root (or a user to become), the host refuses the times through its call table.
  bool as_group_member = geteuid() == 0 && unprivileged_run_possible();
  if (as_group_member) {
    gid_t group = getpwnam("nobody")->pw_gid;
    ASSERT_EQ(chown(orv.path.c_str(), 0, group), 0);
    ASSERT_EQ(chmod(orv.path.c_str(), 0775), 0);
    for (const auto& entry : fs::recursive_directory_iterator(orv.path)) {
      ASSERT_EQ(chown(entry.path().c_str(), 0, group), 0);
      ASSERT_EQ(chmod(entry.path().c_str(), entry.is_directory() ? 0775 : 0664), 0);
    }
  }

  ChildRun undone = run_converter_in_child({"--undo", orv.path}, [as_group_member] {
    if (as_group_member) return become_unprivileged();
    HostFaults::install();
    HostFaults::fail(HostCall::FUTIMENS, 1, EPERM, HostFault::EVERY);
  });

  EXPECT_EQ(undone.status, 0) << undone.output;
  EXPECT_NE(undone.output.find("USERS.DAT: cut back to 3 users (2 added by the run removed) (its last-write time "
                               "could not be restored: permission denied)\n"),
            std::string::npos)
      << undone.output;
  EXPECT_TRUE(undone.output.ends_with("Undone: " + orv.path +
                                      " holds what it held before the run; the last-write times above could not be "
                                      "restored\n"))
      << undone.output;
  EXPECT_EQ(read_tree(orv.path), before);
}

// A closed output pipe never stops a run: its output is lost, the board is
// converted whole.
TEST(Journal, AClosedOutputPipeDoesNotStopTheRun) {
  ConversionFixture fixture = three_users_and_four_to_convert();
  CleanRun clean = clean_run(fixture);
  ScratchDir sf, orv;
  lay_out_fixture(fixture, sf.path, orv.path);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  int write_end = fds[1];
  ProgramResult r = run_program(BRELMOXA_BINARY, {sf.path, orv.path}, "", [write_end] {
    signal(SIGPIPE, SIG_DFL);
    dup2(write_end, 1);
  });
  close(write_end);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_tree(orv.path), clean.board);
}

// ---------------------------------------------------------------- the command line

TEST(CommandLine, OptionsAndArgumentsThatAreNone) {
  ConversionFixture fixture = three_users_and_four_to_convert();
  ScratchDir sf, orv;
  lay_out_fixture(fixture, sf.path, orv.path);
  std::map<std::string, FileState> before = file_states(orv.path);
  ScratchDir no_mwork;
  write_file(no_mwork / "SYSDAT1.DAT", Bytes(256, 0));
  const std::string where =
      "Where:\n\n"
      "spitfiredir   is the Spitfire BBS's main directory\n"
      "orvaledir     is the Orvale BBS's main directory\n\n";
  const std::string usage = BANNER + "Use As:\n\n    BRELMOXA spitfiredir orvaledir\n\n" + where;
  // The help names the program as it was started, here by its path in the build.
  const std::string typed = BRELMOXA_BINARY;
  const std::string help = BANNER + "Use As:\n\n    " + typed + " spitfiredir orvaledir\n\n" + where +
                           "Options:\n\n"
                           "    " + typed + " --report FILE spitfiredir orvaledir\n"
                           "        converts, and writes FILE (a new file): one line per converted user,\n"
                           "        Spitfire record, user number, name and alias, as CSV in UTF-8\n"
                           "    " + typed + " --again spitfiredir orvaledir\n"
                           "        converts a file already converted onto the board once more\n"
                           "    " + typed + " --new-only spitfiredir orvaledir\n"
                           "        converts only the users not on the board already: the callers who\n"
                           "        registered since the file was converted\n"
                           "    " + typed + " --undo orvaledir\n"
                           "        puts back a board that a conversion left unfinished\n"
                           "    " + typed + " --reindex orvaledir\n"
                           "        rebuilds USERS.IDX and ALIAS.IDX from USERS.DAT\n"
                           "    " + typed + " --version\n"
                           "        prints the program's name and version\n"
                           "    " + typed + " --help, -h\n"
                           "        prints this text\n\n";
  const std::string version = std::string("brelmoxa ") + BRELMOXA_VERSION + "\n";
  // A usage error is the usage on standard output, as it always was, and one
  // line on standard error: what was wrong, and where the options are told.
  auto wrong = [](const std::string& what) { return "brelmoxa: " + what + "; brelmoxa --help lists the options\n"; };
  const std::string dry_run = ": the dry run is boardcheck --preview spitfiredir orvaledir, which changes nothing";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output;
    std::string errors;
  };
  const Case cases[] = {
      {{"--help"}, 0, help, ""},
      {{"-h"}, 0, help, ""},
      {{"--help", "--no-such-option", orv.path}, 0, help, ""},
      {{"--undo", "-h"}, 0, help, ""},
      {{sf.path, orv.path, "--help"}, 0, help, ""},
      {{"--version"}, 0, version, ""},
      {{"--version", sf.path, orv.path}, 0, version, ""},
      {{}, 1, usage, wrong("a conversion takes two directories, spitfiredir and orvaledir; none given")},
      {{sf.path}, 1, usage, wrong("a conversion takes two directories, spitfiredir and orvaledir; 1 given")},
      {{"--bogus", sf.path, orv.path}, 1, usage, wrong("unknown option --bogus")},
      {{"--", sf.path, orv.path}, 1, usage, wrong("unknown option --")},
      {{"-"}, 1, usage, wrong("unknown option -")},
      {{"--report=r.csv", sf.path, orv.path}, 1, usage,
       wrong("unknown option --report=r.csv (--report takes its FILE as the next word)")},
      {{"--again=yes", sf.path, orv.path}, 1, usage, wrong("unknown option --again=yes (--again takes no value)")},
      {{sf.path, orv.path, "--dry-run"}, 1, usage, wrong("--dry-run" + dry_run)},
      {{"--dry-run", sf.path, orv.path}, 1, usage, wrong("--dry-run" + dry_run)},
      {{"-n", sf.path, orv.path}, 1, usage, wrong("-n" + dry_run)},
      {{"--dry-run", "--help"}, 1, usage, wrong("--dry-run" + dry_run)},
      {{sf.path, "--undo"}, 1, usage, wrong("--undo comes before the directory")},
      {{"--undo"}, 1, usage, wrong("--undo takes one directory, orvaledir; none given")},
      {{"--undo", orv.path, "--reindex"}, 1, usage, wrong("--reindex does not go with --undo")},
      {{"--reindex", orv.path, "extra"}, 1, usage, wrong("--reindex takes one directory, orvaledir; 2 given")},
      {{"--report"}, 1, usage, wrong("--report takes FILE after it")},
      {{"--report", "r.csv"}, 1, usage, wrong("a conversion takes two directories, spitfiredir and orvaledir; none given")},
      {{"--report", orv / "r.csv", sf.path}, 1, usage,
       wrong("a conversion takes two directories, spitfiredir and orvaledir; 1 given")},
      {{"--report", orv / "r.csv", "--undo", orv.path}, 1, usage, wrong("--undo does not go with --report")},
      {{"--report", "a.csv", "--report", "b.csv", sf.path, orv.path}, 1, usage, wrong("--report is given twice")},
      {{sf.path, "--report", orv / "r.csv", orv.path}, 1, usage, wrong("--report comes before the directories")},
      {{"--again", sf.path}, 1, usage, wrong("a conversion takes two directories, spitfiredir and orvaledir; 1 given")},
      {{sf.path, "--again", orv.path}, 1, usage, wrong("--again comes before the directories")},
      {{"--again", "--undo", orv.path}, 1, usage, wrong("--undo does not go with --again")},
      {{"--undo", "--again", orv.path}, 1, usage, wrong("--again does not go with --undo")},
      // --again and --new-only choose the users: one or the other.
      {{"--again", "--new-only", sf.path, orv.path}, 1, usage, wrong("--new-only does not go with --again")},
      {{"--new-only", "--again", sf.path, orv.path}, 1, usage, wrong("--again does not go with --new-only")},
      {{"--new-only", "--new-only", sf.path, orv.path}, 1, usage, wrong("--new-only is given twice")},
      {{"--new-only", sf.path}, 1, usage,
       wrong("a conversion takes two directories, spitfiredir and orvaledir; 1 given")},
      {{sf.path, "--new-only", orv.path}, 1, usage, wrong("--new-only comes before the directories")},
      {{"--new-only", "--undo", orv.path}, 1, usage, wrong("--undo does not go with --new-only")},
      // One board each: a second folder would be ignored, and the operator may have meant it.
      {{"--undo", orv.path, sf.path}, 1, usage, wrong("--undo takes one directory, orvaledir; 2 given")},
      {{"--reindex", orv.path, sf.path}, 1, usage, wrong("--reindex takes one directory, orvaledir; 2 given")},
      // A folder that is no board has nothing to undo, and is told so, with status 1.
      {{"--undo", sf.path}, 1, "Not a board: " + sf.path + " has no SYSDAT1.DAT\n", ""},
      {{"--reindex", sf.path + "/nothing"}, 1, "Not a board: " + sf.path + "/nothing has no SYSDAT1.DAT\n", ""},
      {{"--undo", no_mwork.path}, 1, "Not a board: " + no_mwork.path + " has no MWORK folder\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ProgramResult r = run_program(BRELMOXA_BINARY, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.errors, c.errors);
    EXPECT_EQ(file_states(orv.path), before);
  }
}

// Words past the two directories are ignored, as they always were; standard
// error says which, since a report's file put there is one the operator meant.
TEST(CommandLine, ArgumentsPastTheTwoDirectoriesAreIgnored) {
  ConversionFixture fixture = three_users_and_four_to_convert();
  ScratchDir plain_sf, plain_orv;
  lay_out_fixture(fixture, plain_sf.path, plain_orv.path);
  ProgramResult plain = run_program(BRELMOXA_BINARY, {plain_sf.path, plain_orv.path});
  struct Case {
    std::vector<std::string> extra;
    std::string words;
  };
  for (const Case& c : {Case{{"moved.csv"}, "moved.csv"}, Case{{"moved.csv", "fourth"}, "moved.csv fourth"}}) {
    SCOPED_TRACE(c.words);
    ScratchDir sf, orv;
    lay_out_fixture(fixture, sf.path, orv.path);
    std::vector<std::string> args = {sf.path, orv.path};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ProgramResult extra = run_program(BRELMOXA_BINARY, args, orv.path);
    EXPECT_EQ(extra.status, 0);
    EXPECT_EQ(extra.output, plain.output);
    EXPECT_EQ(extra.errors, "brelmoxa: ignored after the two directories: " + c.words +
                                " (options such as --report FILE come before them)\n" + plain.errors);
    EXPECT_FALSE(fs::exists(orv / "moved.csv"));
    EXPECT_EQ(read_file(orv / "MWORK/USERS.DAT"), read_file(plain_orv / "MWORK/USERS.DAT"));
    EXPECT_EQ(read_file(orv / "MWORK/USERS.IDX"), read_file(plain_orv / "MWORK/USERS.IDX"));
  }
}

// ---------------------------------------------------------------- other programs

namespace {

// Another program's user, written by that program under its lock.
const BoardUser WALK_IN = {"Walk In", "WALK IN"};


// Each entry of an index file as (key, record), sorted by record.
std::vector<std::pair<uint32_t, uint16_t>> entries_by_record(const Bytes& index) {
  std::vector<std::pair<uint32_t, uint16_t>> entries;
  for (size_t i = 0; i + 6 <= index.size(); i += 6) {
    uint32_t key = static_cast<uint32_t>(index[i]) | static_cast<uint32_t>(index[i + 1]) << 8 |
                   static_cast<uint32_t>(index[i + 2]) << 16 | static_cast<uint32_t>(index[i + 3]) << 24;
    entries.emplace_back(key, static_cast<uint16_t>(index[i + 4] | index[i + 5] << 8));
  }
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.second < b.second; });
  return entries;
}

ProgramResult check_board(const std::string& orv) { return run_program(BOARDCHECK_BINARY, {orv}); }

}  // namespace

// While a run lives, the place past the board's last record is its own, in
// USERS.DAT and in USERS.SUP: a careful program's append (that place locked
// first) waits for the run's outcome, and the run meets nobody at its end.
// A transfer that fails once is tried again on a fresh open, and the close
// before it lets go of every lock the process held on the file: the fresh
// stream takes the hold again.
TEST(OtherPrograms, ACarefulProgramsAppendWaitsForTheRunsOutcome) {
  struct Case {
    const char* what;
    std::vector<HostFault> faults;
  };
  const Case cases[] = {
      {"a quiet run", {}},
      {"its first user record's write failed once, so USERS.DAT was opened again",
       {{.call = HostCall::PWRITE, .nth = 1, .error = EIO, .file = "USERS.DAT"}}},
      {"its first supplement record's write failed once, so USERS.SUP was opened again",
       {{.call = HostCall::PWRITE, .nth = 1, .error = EIO, .file = "USERS.SUP"}}},
  };
  ConversionFixture fixture = three_users_and_four_to_convert();
  CleanRun clean = clean_run(fixture);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Held before the second write to USERS.SUP (in the last row, after the
    // one that was struck).
    HeldConversion run(fixture, 2, HostCall::PWRITE, c.faults);
    std::string users = run.orv / "MWORK/USERS.DAT";
    std::string supplements = run.orv / "MWORK/USERS.SUP";

    EXPECT_FALSE(range_is_free(users, 5 * 256, 256));
    EXPECT_FALSE(range_is_free(users, 30000 * 256, 256));
    EXPECT_FALSE(range_is_free(supplements, 5 * 26, 26));
    EXPECT_TRUE(range_is_free(users, 0, 3 * 256)) << "the board's own users stay free to update";
    run.holder->release();

    EXPECT_EQ(run.program->finish(), 0) << run.program->output;
    EXPECT_EQ(read_tree(run.orv.path), clean.board);
    EXPECT_TRUE(range_is_free(users, 7 * 256, 256));
    EXPECT_TRUE(range_is_free(supplements, 7 * 26, 26));
  }
}

// A program that takes no locks can still append while the run goes on: the
// run keeps that user, keys him, names him, and writes its own after him.
TEST(OtherPrograms, AUserAppendedByAProgramThatTakesNoLocksIsKeptAndKeyed) {
  ConversionFixture fixture = three_users_and_four_to_convert();
  HeldConversion run(fixture);
  std::string users = run.orv / "MWORK/USERS.DAT";
  append_file(users, user_record_bytes(WALK_IN));
  run.holder->release();

  EXPECT_EQ(run.program->finish(), 0) << run.program->output;
  EXPECT_EQ(run.program->errors,
            "brelmoxa: user 6 \"Walk In\" was added to USERS.DAT by another program during the run: kept and keyed "
            "into the indexes\n"
            "brelmoxa: 4 users converted, as users 4 to 8; USERS.IDX and ALIAS.IDX saved\n");
  Bytes board_users = read_file(users);
  ASSERT_EQ(board_users.size(), 8u * 256);
  EXPECT_EQ(Bytes(board_users.begin() + 5 * 256, board_users.begin() + 6 * 256), user_record_bytes(WALK_IN));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&board_users[6 * 256])), "User 0003");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&board_users[7 * 256])), "User 0004");
  EXPECT_EQ(entries_by_record(read_file(run.orv / "MWORK/USERS.IDX"))[5].second, 6);
  EXPECT_EQ(entries_by_record(read_file(run.orv / "MWORK/ALIAS.IDX")).size(), 8u);
  ProgramResult check = check_board(run.orv.path);
  EXPECT_EQ(check.status, 0) << check.output;
}

// USERS.DAT cut short or replaced by another file while the run goes on: the
// run stops with what happened and puts the board back.
namespace {

std::string supplements_beside(const std::string& users) { return users.substr(0, users.size() - 3) + "SUP"; }

}  // namespace

TEST(OtherPrograms, AUserFileCutShortOrReplacedStopsTheRunAndPutsTheBoardBack) {
  struct Case {
    const char* what;
    int held_at;  // the supplement write the run is held before while the other program acts
    std::function<void(const std::string& users)> act;
    const char* message;
    size_t converted_lines;
    std::string reason;  // the first line on standard error
    HostCall held_call = HostCall::PWRITE;  // of USERS.SUP
  };
  const Case cases[] = {
      {"cut short by the run's last user", 3,
       [](const std::string& users) { fs::resize_file(users, 5 * 256); },
       "File shortened by another program: USERS.DAT", 3,
       "brelmoxa: USERS.DAT is 1280 bytes long now; it held at least 1536\n"},
      {"replaced by a copy", 4,
       [](const std::string& users) {
         fs::copy_file(users, users + ".NEW");
         fs::rename(users + ".NEW", users);
       },
       "File replaced by another program: USERS.DAT", 4, "brelmoxa: the board is as it was before the run\n"},
      // USERS.SUP, once the run has written its last supplement record: held
      // where it looks at the file's length.
      {"USERS.SUP cut short", 10,
       [](const std::string& users) { fs::resize_file(supplements_beside(users), 5 * 26); },
       "File shortened by another program: USERS.SUP", 4, "", HostCall::FSTAT},
      {"USERS.SUP replaced by a copy", 10,
       [](const std::string& users) {
         std::string sup = supplements_beside(users);
         fs::copy_file(sup, sup + ".NEW");
         fs::rename(sup + ".NEW", sup);
       },
       "File replaced by another program: USERS.SUP", 4, "", HostCall::FSTAT},
  };
  ConversionFixture fixture = three_users_and_four_to_convert();
  CleanRun clean = clean_run(fixture);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeldConversion run(fixture, c.held_at, c.held_call);
    c.act(run.orv / "MWORK/USERS.DAT");
    run.holder->release();

    EXPECT_EQ(run.program->finish(), 1);
    EXPECT_EQ(run.program->output, first_lines(clean.output, 3 + c.converted_lines) + c.message);
    EXPECT_NE(run.program->errors.find("brelmoxa: the board is as it was before the run"), std::string::npos)
        << run.program->errors;
    std::map<std::string, FileState> now = file_states(run.orv.path);
    for (const auto& [name, state] : run.before)
      if (name.back() != '/') {
        EXPECT_EQ(now.at(name).bytes, state.bytes) << name;
      }
    EXPECT_EQ(run.program->errors.substr(0, c.reason.size()), c.reason);
  }
}

// ---------------------------------------------------------------- foreseen failures

// Failures the run can see coming are refused before anything is written:
// an index it cannot rewrite, a MWORK it cannot create files in.
TEST(Foreseen, FilesTheRunCouldNotWriteAreRefusedFirst) {
  if (!unprivileged_run_possible())
    GTEST_SKIP() << "running as root and unable to give up root for user 'nobody': permissions cannot be tested";
  struct Case {
    const char* what;
    std::function<void(ConversionFixture*)> shape;
    std::function<void(const std::string& orv)> restrict;
    const char* message;
  };
  const Case cases[] = {
      {"ALIAS.IDX read-only on a board with aliases disabled",
       [](ConversionFixture* f) { f->board.aliases_enabled = false; },
       [](const std::string& orv) { chmod((orv + "/MWORK/ALIAS.IDX").c_str(), 0444); }, "Unable to open: ALIAS.IDX"},
      {"USERS.IDX missing in a MWORK that takes no new file",
       [](ConversionFixture* f) { f->board.users = {}; },
       [](const std::string& orv) {
         fs::remove(orv + "/MWORK/USERS.IDX");
         fs::remove(orv + "/MWORK/ALIAS.IDX");
         chmod((orv + "/MWORK").c_str(), 0555);
       },
       "Unable to open: BRELMOXA.JNL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConversionFixture fixture = three_users_and_four_to_convert();
    c.shape(&fixture);
    ScratchDir sf, orv;
    lay_out_fixture(fixture, sf.path, orv.path);
    hand_over_to_unprivileged_user(sf.path);
    hand_over_to_unprivileged_user(orv.path);
    c.restrict(orv.path);
    std::map<std::string, FileState> before = file_states(orv.path);

    ChildRun r = run_converter_in_child({sf.path, orv.path}, become_unprivileged);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, BANNER + c.message);
    chmod((orv.path + "/MWORK").c_str(), 0755);
    EXPECT_EQ(file_states(orv.path), before);
  }
}

// The undo reads and cuts the run's records under the same locks as a run,
// and waits for another program's lock the same way.
TEST(Journal, TheUndoWaitsForAnotherProgramsLockAsARunDoes) {
  ConversionFixture fixture = three_users_and_four_to_convert();
  ScratchDir sf, orv;
  lay_out_fixture(fixture, sf.path, orv.path);
  age_files(orv.path);
  std::map<std::string, FileState> before = file_states(orv.path);
  ASSERT_TRUE(killed_between_two_users(sf, orv));
  // The run's first user, record 4, held by another program.
  LockHolder holder(orv / "MWORK/USERS.DAT", 3 * 256, 256);
  reset_board_for_test();
  CountedPauses pauses;
  CountedPauses::on_pause = [&holder](int count) {
    if (count == 7) holder.release();
  };
  std::string typed = orv.path;
  char* argv[] = {const_cast<char*>("BRELMOXA"), const_cast<char*>("--undo"), typed.data(), nullptr};
  testing::internal::CaptureStdout();
  int status = run_converter(3, argv);
  std::string output = testing::internal::GetCapturedStdout();
  reset_board_for_test();

  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(CountedPauses::count, 7);
  EXPECT_EQ(file_states(orv.path), before);
}

// The moment between the journal's creation and its lock: a board check that
// looks at the journal then only holds the run up for a pause; an undo that
// removes the new, still empty journal then (as a torn one) stops the run
// before it changes anything, since the board would be left without a journal.
TEST(Journal, TheMomentBeforeTheJournalIsLocked) {
  ConversionFixture fixture = three_users_and_four_to_convert();
  CleanRun clean = clean_run(fixture);
  struct Case {
    const char* what;
    bool removed;
  };
  for (const Case& c : {Case{"a board check holds it for a moment", false}, Case{"an undo removes it", true}}) {
    SCOPED_TRACE(c.what);
    ScratchDir sf, orv;
    lay_out_fixture(fixture, sf.path, orv.path);
    age_files(orv.path);
    std::map<std::string, FileState> before = file_states(orv.path);
    std::string journal = orv / "MWORK/BRELMOXA.JNL";
    bool removed = c.removed;
    ChildRun r = run_converter_in_child({sf.path, orv.path}, [journal, removed] {
      HostFaults::install();
      if (removed)
        HostFaults::arm({.call = HostCall::LOCK, .file = "BRELMOXA.JNL", .before = [journal] { unlink(journal.c_str()); }});
      else
        HostFaults::arm({.call = HostCall::LOCK, .error = EAGAIN, .file = "BRELMOXA.JNL"});
    });
    EXPECT_FALSE(fs::exists(journal));
    if (removed) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.output, BANNER + "another conversion is running on this board\n");
      EXPECT_EQ(file_states(orv.path), before);
    } else {
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_EQ(r.pauses, 1);
      EXPECT_EQ(r.output, clean.output);
      EXPECT_EQ(read_tree(orv.path), clean.board);
    }
  }
}

// Two runs started together on one board: the other has just created its
// journal, empty and not yet locked, when this one comes to create its own.
// This one refuses the board and leaves that journal as it found it; where
// the journal is gone again by the time it looks, it still refuses, as for a
// journal left.
TEST(Journal, TwoRunsStartedTogetherNeverShareAJournal) {
  ConversionFixture fixture = three_users_and_four_to_convert();
  for (bool gone_again : {false, true}) {
    SCOPED_TRACE(gone_again ? "the other's journal gone again" : "the other's journal there");
    ScratchDir sf, orv;
    lay_out_fixture(fixture, sf.path, orv.path);
    std::map<std::string, Bytes> before = read_tree(orv.path);
    std::string journal = orv / "MWORK/BRELMOXA.JNL";
    ChildRun r = run_converter_in_child({sf.path, orv.path}, [journal, gone_again] {
      HostFaults::install();
      HostFaults::arm({.call = HostCall::OPEN, .file = "BRELMOXA.JNL", .open_flags = O_CREAT,
                       .before = [journal] { write_file(journal, Bytes()); },
                       .after = [journal, gone_again] {
                         if (gone_again) unlink(journal.c_str());
                       }});
    });
    EXPECT_EQ(r.status, 1) << r.output;
    std::map<std::string, Bytes> after = read_tree(orv.path);
    if (gone_again) {
      EXPECT_EQ(r.output, BANNER + "Unfinished conversion on this board: run brelmoxa --undo " + orv.path + "\n");
    } else {
      EXPECT_EQ(after.count("MWORK/BRELMOXA.JNL"), 1u);
      EXPECT_EQ(after["MWORK/BRELMOXA.JNL"], Bytes());
      after.erase("MWORK/BRELMOXA.JNL");
    }
    EXPECT_EQ(after, before);
  }
}

// Another program is appending its user at the place past the killed run's
// records, under the lock of that place, when the undo starts: the undo holds
// that region as a run does, so it waits for the append, counts that user, and
// keeps him: it completes the run rather than cut after him.
TEST(Journal, AUserBeingAppendedWhenTheUndoStartsIsWaitedForAndKept) {
  ConversionFixture fixture = three_users_and_four_to_convert();
  ScratchDir sf, orv;
  lay_out_fixture(fixture, sf.path, orv.path);
  ASSERT_TRUE(killed_between_two_users(sf, orv));
  std::string users = orv / "MWORK/USERS.DAT";
  ASSERT_EQ(file_length(users), 5 * 256);
  Bytes walk_in = user_record_bytes({"Walk In", "WALK IN"});
  LockHolder other(users, 5 * 256, 256, true, [&walk_in](int fd) {
    if (pwrite(fd, walk_in.data(), walk_in.size(), 5 * 256) != 256) _exit(3);
  });
  reset_board_for_test();
  CountedPauses pauses;
  CountedPauses::on_pause = [&other](int count) {
    if (count == 3) other.release();
  };
  std::string typed = orv.path;
  char* argv[] = {const_cast<char*>("BRELMOXA"), const_cast<char*>("--undo"), typed.data(), nullptr};
  testing::internal::CaptureStdout();
  int status = run_converter(3, argv);
  std::string output = testing::internal::GetCapturedStdout();
  reset_board_for_test();

  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output,
            "USERS.DAT: completed: 8 users (the run's 4 among them)\n"
            "USERS.SUP: completed: 8 records\n"
            "USERS.IDX: written as the run writes it (8 entries)\n"
            "ALIAS.IDX: written as the run writes it (8 entries)\n"
            "Completed: " + orv.path + " holds the whole run: user 6 \"Walk In\" was added by another program after "
            "the run's first records, and putting the board back would lose him\n");
  Bytes after = read_file(users);
  ASSERT_EQ(after.size(), 8u * 256);
  EXPECT_EQ(Bytes(after.begin() + 5 * 256, after.begin() + 6 * 256), walk_in);
  EXPECT_FALSE(fs::exists(orv / "MWORK/BRELMOXA.JNL"));
}
