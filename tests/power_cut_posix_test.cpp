// A power cut at any moment of a conversion, a rebuild or an undo: the
// command's changes traced through the host-fault toolkit, every state the
// power-cut model allows after each of them laid out afresh, and the real undo
// run on it from another folder, which must leave the board byte for byte as
// it was before the command or as the command leaves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_calls.h"
#include "tests/support/child_run.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/host_faults.h"
#include "tests/support/reindex_fixture.h"

namespace fs = std::filesystem;

namespace {

struct TracedCommand {
  FileTree before;
  FileTimes times;
  std::vector<FileChange> changes;
  ChildRun run;
};

TracedCommand trace_command(const std::vector<std::string>& args, const std::string& orv,
                            const std::function<void()>& also = nullptr) {
  ScratchDir logs;
  std::string log = logs / "changes";
  TracedCommand traced;
  traced.before = read_tree(orv);
  traced.times = file_times(orv);
  traced.run = run_converter_in_child(args, [&] {
    HostFaults::install();
    HostFaults::trace_changes(orv, log);
    if (also) also();
  });
  traced.changes = read_changes(log);
  return traced;
}

// How the undo of one crash state ended, for the failure's message.
std::string ending(const ProgramResult& undone, const FileTree& board, const FileTree& before, const FileTree& after) {
  std::string text = "undo status " + std::to_string(undone.status) + "; board ";
  text += board == before ? "as before" : board == after ? "as after" : "as neither";
  for (const auto& [name, bytes] : board) {
    auto b = before.find(name);
    auto a = after.find(name);
    if ((b == before.end() || b->second != bytes) && (a == after.end() || a->second != bytes))
      text += "; " + name + " (" + std::to_string(bytes.size()) + " bytes) is neither";
  }
  return text + "\n" + undone.output + undone.errors;
}

// Every crash state after every change of the command, each undone from
// another folder; outcomes are the boards an undo may end with (as before the
// command, as after it), and once the command has ended, only the last. The
// larger sweep (scripts/fuzz) sets BRELMOXA_POWER_CUT_SWEEP to the number of
// states to draw at random after each change as well.
void undo_every_crash_state(const TracedCommand& traced, const std::vector<FileTree>& outcomes) {
  const char* sweep = getenv("BRELMOXA_POWER_CUT_SWEEP");
  int drawn = sweep != nullptr ? atoi(sweep) : 0;
  uint32_t seed = static_cast<uint32_t>(time(nullptr));
  ScratchDir elsewhere;
  for (size_t upto = 0; upto <= traced.changes.size(); ++upto) {
    PowerCut model = power_cut_after(traced.before, traced.times, traced.changes, upto);
    std::vector<CrashState> states = model.states();
    if (drawn > 0) {
      std::vector<CrashState> more = model.random_states(seed + static_cast<uint32_t>(upto), drawn);
      states.insert(states.end(), more.begin(), more.end());
    }
    for (const CrashState& state : states) {
      SCOPED_TRACE("after change " + std::to_string(upto) + " of " + std::to_string(traced.changes.size()) + ", " +
                   state.what);
      ScratchDir orv;
      lay_out_crash_state(state, orv.path);
      ProgramResult undone = run_program(BRELMOXA_BINARY, {"--undo", orv.path}, elsewhere.path);
      FileTree board = read_tree(orv.path);
      bool ended = upto == traced.changes.size();
      bool as_one = ended ? board == outcomes.back()
                          : std::find(outcomes.begin(), outcomes.end(), board) != outcomes.end();
      EXPECT_TRUE(undone.status == 0 && as_one) << ending(undone, board, outcomes.front(), outcomes.back());
      // One state that fails tells the most; the rest would repeat it.
      if (testing::Test::HasFailure() && getenv("BRELMOXA_ALL_CRASH_STATES") == nullptr) return;
    }
  }
}

}  // namespace

// The model itself, on a few calls made through the platform's host table:
// what a sync keeps, and each way the power can strike what came after.
TEST(PowerCutModel, KeepsWhatWasSyncedAndStrikesWhatWasNot) {
  ScratchDir dir, logs;
  write_file(dir / "OLD", bytes_of("old"));
  std::vector<FileChange> changes;
  {
    HostFaults faults;
    HostFaults::trace_changes(dir.path, logs / "changes");
    int fd = host_calls.open((dir / "NEW").c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(host_calls.pwrite(fd, "abcd", 4, 0), 4);
    ASSERT_EQ(host_calls.fsync(fd), 0);
    ASSERT_EQ(host_calls.pwrite(fd, "efgh", 4, 4), 4);
    host_calls.close(fd);
    ASSERT_EQ(host_calls.unlink((dir / "OLD").c_str()), 0);
  }
  changes = read_changes(logs / "changes");
  ASSERT_EQ(changes.size(), 5u);

  PowerCut model = power_cut_after({{"OLD", bytes_of("old")}}, {}, changes, changes.size());
  std::map<std::string, FileTree> by_what;
  for (const CrashState& state : model.states()) by_what[state.what] = state.files;
  std::map<std::string, FileTree> expected = {
      {"killed", {{"NEW", bytes_of("abcdefgh")}}},
      {"every unsynced write and name lost", {{"OLD", bytes_of("old")}}},
      {"NEW with its unsynced writes lost", {{"NEW", bytes_of("abcd")}}},
      {"NEW with its new length left with zeros", {{"NEW", bytes_of(std::string("abcd\0\0\0\0", 8))}}},
      {"NEW with its last write torn", {{"NEW", bytes_of("abcdef")}}},
      {"NEW: its creation undone", {}},
      {"OLD: its removal undone", {{"NEW", bytes_of("abcdefgh")}, {"OLD", bytes_of("old")}}},
  };
  EXPECT_EQ(by_what, expected);

  // A folder's sync makes both names durable; a struck sync is no sync.
  {
    HostFaults faults;
    HostFaults::trace_changes(dir.path, logs / "more");
    HostFaults::fail(HostCall::FSYNC, 1, EIO);
    int fd = host_calls.open((dir / "NEW").c_str(), O_RDWR, 0);
    ASSERT_EQ(host_calls.fsync(fd), -1);
    host_calls.close(fd);
    ASSERT_EQ(host_sync_directory(dir.path.c_str()), 0);
  }
  std::vector<FileChange> more = read_changes(logs / "more");
  changes.insert(changes.end(), more.begin(), more.end());
  PowerCut synced = power_cut_after({{"OLD", bytes_of("old")}}, {}, changes, changes.size());
  EXPECT_EQ(synced.cut().files, (FileTree{{"NEW", bytes_of("abcd")}}));
}

TEST(PowerCut, AConversionIsUndoneOrCompleteAfterAPowerCutAtAnyMoment) {
  ConversionFixture fixture = records_not_in_use_between_live_ones();
  ScratchDir sf, orv;
  lay_out_fixture(fixture, sf.path, orv.path);
  TracedCommand traced = trace_command({sf.path, orv.path}, orv.path);
  ASSERT_EQ(traced.run.status, 0) << traced.run.output;
  FileTree after = read_tree(orv.path);
  ASSERT_NE(after, traced.before);
  undo_every_crash_state(traced, {traced.before, after});
}

TEST(PowerCut, ARebuildIsUndoneOrCompleteAfterAPowerCutAtAnyMoment) {
  BoardTree damaged = converted_board(nine_users());
  with_entries(damaged, "MWORK/USERS.IDX", [](std::vector<IndexPair>& entries) { entries.resize(2); });
  ScratchDir orv;
  lay_out_tree(damaged, orv.path);
  TracedCommand traced = trace_command({"--reindex", orv.path}, orv.path);
  ASSERT_EQ(traced.run.status, 0) << traced.run.output;
  FileTree after = read_tree(orv.path);
  ASSERT_NE(after, traced.before);
  // A rebuild's outcome is fixed by USERS.DAT: its undo rebuilds.
  undo_every_crash_state(traced, {traced.before, after});
}

TEST(PowerCut, AnUndoIsUndoneAfterAPowerCutAtAnyMoment) {
  ConversionFixture fixture = records_not_in_use_between_live_ones();
  ScratchDir sf, orv;
  lay_out_fixture(fixture, sf.path, orv.path);
  FileTree original = read_tree(orv.path);
  ChildRun killed = run_converter_killed_at_write({sf.path, orv.path}, "USERS.SUP", 2);
  ASSERT_EQ(killed.status, 128 + SIGKILL);
  TracedCommand traced = trace_command({"--undo", orv.path}, orv.path);
  ASSERT_EQ(traced.run.status, 0) << traced.run.output;
  ASSERT_EQ(read_tree(orv.path), original);
  undo_every_crash_state(traced, {original});
}

// A user another program appended after the killed run's first records: the
// undo keeps him and completes the run, and a power cut while it does so
// leaves a board that the next undo completes the same way.
TEST(PowerCut, AnUndoThatCompletesTheRunIsCompletedAfterAPowerCutAtAnyMoment) {
  ConversionFixture fixture = records_not_in_use_between_live_ones();
  ScratchDir sf, orv;
  lay_out_fixture(fixture, sf.path, orv.path);
  ChildRun killed = run_converter_killed_at_write({sf.path, orv.path}, "USERS.SUP", 2);
  ASSERT_EQ(killed.status, 128 + SIGKILL);
  Bytes users = read_file(orv / "MWORK/USERS.DAT");
  Bytes walk_in = user_record_bytes({"Walk In", "WALK IN"});
  users.insert(users.end(), walk_in.begin(), walk_in.end());
  write_file(orv / "MWORK/USERS.DAT", users);

  TracedCommand traced = trace_command({"--undo", orv.path}, orv.path);
  ASSERT_EQ(traced.run.status, 0) << traced.run.output;
  ASSERT_NE(traced.run.output.find("Completed: "), std::string::npos) << traced.run.output;
  undo_every_crash_state(traced, {read_tree(orv.path)});
}
