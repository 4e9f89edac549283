// Every sync the journal's protocol needs, struck once: the sync fails (EIO)
// and, in the power-cut model, what it was to make durable is not. The
// command must say so (its message, or a warning on standard error), leave
// the board as before or as after, and a power cut right after it must leave
// a board that the undo, run from another folder, brings to one of the two.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <unistd.h>

#include "tests/support/child_run.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/host_faults.h"
#include "tests/support/reindex_fixture.h"

namespace fs = std::filesystem;

namespace {

enum Board { BEFORE, AFTER };

struct SyncStrike {
  const char* what;     // the sync, in the protocol's words
  const char* command;  // "convert", "rebuild" or "undo" (of a conversion killed between two users)
  const char* file;     // the file (or folder) synced
  int nth;              // its nth sync in the command
  int status;           // the command's exit status
  const char* said;     // on standard output (the message) or standard error (a warning)
  Board board;          // the board the command leaves
  Board after_cut;      // the board after a power cut right after the command, and the undo
  // A second sync struck with the first: the put-back's, once the first has
  // made the run fail.
  const char* then_file = nullptr;
  int then_nth = 0;
};

const SyncStrike SYNC_STRIKES[] = {
    // The conversion.
    {"the journal's, before the first change", "convert", "BRELMOXA.JNL", 1, 1, "Disk write error: BRELMOXA.JNL",
     BEFORE, BEFORE},
    {"MWORK's, once the journal is created", "convert", "MWORK", 1, 1, "Disk write error: BRELMOXA.JNL", BEFORE,
     BEFORE},
    {"USERS.IDX's, before the commit", "convert", "USERS.IDX", 1, 1, "Disk write error: USERS.IDX", BEFORE, BEFORE},
    {"ALIAS.IDX's, before the commit", "convert", "ALIAS.IDX", 1, 1, "Disk write error: ALIAS.IDX", BEFORE, BEFORE},
    {"USERS.DAT's, before the commit", "convert", "USERS.DAT", 1, 1, "Disk write error: USERS.DAT", BEFORE, BEFORE},
    {"USERS.SUP's, before the commit", "convert", "USERS.SUP", 1, 1, "Disk write error: USERS.SUP", BEFORE, BEFORE},
    {"MWORK's, once the journal is removed", "convert", "MWORK", 2, 0, "MWORK could not be synced", AFTER, BEFORE},
    // The put-back of a conversion that failed at its first index's sync.
    {"a cut USERS.DAT's, in the put-back", "convert", "USERS.IDX", 1, 3, "the journal stays", BEFORE, BEFORE,
     "USERS.DAT", 1},
    {"a cut USERS.SUP's, in the put-back", "convert", "USERS.IDX", 1, 3, "the journal stays", BEFORE, BEFORE,
     "USERS.SUP", 1},
    {"USERS.IDX's, put back", "convert", "USERS.IDX", 1, 3, "the journal stays", BEFORE, BEFORE, "USERS.IDX", 2},
    {"ALIAS.IDX's, put back", "convert", "USERS.IDX", 1, 3, "the journal stays", BEFORE, BEFORE, "ALIAS.IDX", 1},
    {"MWORK's, once the put-back removed the journal", "convert", "USERS.IDX", 1, 1, "MWORK could not be synced",
     BEFORE, BEFORE, "MWORK", 2},
    // The rebuild.
    {"the journal's, before the first change", "rebuild", "BRELMOXA.JNL", 1, 1, "Disk write error: BRELMOXA.JNL",
     BEFORE, BEFORE},
    {"MWORK's, once the journal is created", "rebuild", "MWORK", 1, 1, "Disk write error: BRELMOXA.JNL", BEFORE,
     BEFORE},
    {"USERS.IDX's, before the commit", "rebuild", "USERS.IDX", 1, 1, "Disk write error: USERS.IDX", BEFORE, BEFORE},
    {"ALIAS.IDX's, before the commit", "rebuild", "ALIAS.IDX", 1, 1, "Disk write error: ALIAS.IDX", BEFORE, BEFORE},
    {"MWORK's, once the journal is removed", "rebuild", "MWORK", 2, 0, "MWORK could not be synced", AFTER, AFTER},
    // The undo.
    {"a cut USERS.DAT's", "undo", "USERS.DAT", 1, 3, "USERS.DAT: could not be put back", BEFORE, BEFORE},
    {"a cut USERS.SUP's", "undo", "USERS.SUP", 1, 3, "USERS.SUP: could not be put back", BEFORE, BEFORE},
    {"USERS.IDX's, put back", "undo", "USERS.IDX", 1, 3, "USERS.IDX: could not be put back", BEFORE, BEFORE},
    {"ALIAS.IDX's, put back", "undo", "ALIAS.IDX", 1, 3, "ALIAS.IDX: could not be put back", BEFORE, BEFORE},
    {"MWORK's, once the journal is removed", "undo", "MWORK", 1, 0, "MWORK could not be synced", BEFORE, BEFORE},
};

// The boards a command starts from and ends with when nothing strikes, and
// the arguments that run it.
struct Command {
  ScratchDir sf, orv;
  FileTree before, after;
  std::vector<std::string> args;
};

// The board the command finds (before) and the one it leaves when nothing
// strikes (after); for the undo, before is the board the conversion it undoes
// found, and after the board its kill left.
void set_up(Command* c, const std::string& command) {
  if (command == "rebuild") {
    BoardTree damaged = converted_board(nine_users());
    with_entries(damaged, "MWORK/USERS.IDX", [](std::vector<IndexPair>& entries) { entries.resize(2); });
    lay_out_tree(damaged, c->orv.path);
    c->args = {"--reindex", c->orv.path};
  } else {
    lay_out_fixture(records_not_in_use_between_live_ones(), c->sf.path, c->orv.path);
    c->args = {c->sf.path, c->orv.path};
  }
  if (command == "undo") {
    // The undo's before is the board it puts back.
    c->after = read_tree(c->orv.path);
    ChildRun killed = run_converter_killed_at_write(c->args, "USERS.SUP", 2);
    if (killed.status != 128 + SIGKILL) throw std::runtime_error("the run to undo was not killed");
    c->before = c->after;
    c->after = read_tree(c->orv.path);
    c->args = {"--undo", c->orv.path};
    return;
  }
  c->before = read_tree(c->orv.path);
  ScratchDir copy;
  lay_out_tree(c->before, copy.path);
  std::vector<std::string> args = c->args;
  for (std::string& a : args)
    if (a == c->orv.path) a = copy.path;
  ProgramResult clean = run_program(BRELMOXA_BINARY, args);
  if (clean.status != 0) throw std::runtime_error("the clean command failed: " + clean.output);
  c->after = read_tree(copy.path);
}

// The files of board that are not as in want, by name.
std::string differing(const FileTree& board, const FileTree& want) {
  std::string names;
  for (const auto& [name, bytes] : board)
    if (want.count(name) == 0 || want.at(name) != bytes) names += " " + name;
  for (const auto& [name, bytes] : want)
    if (board.count(name) == 0) names += " " + name + " (gone)";
  return names.empty() ? "none" : names;
}

}  // namespace

TEST(SyncStrikes, EverySyncOfTheProtocolFailedOnceAndDropped) {
  ScratchDir elsewhere;
  for (const SyncStrike& row : SYNC_STRIKES) {
    SCOPED_TRACE(std::string(row.command) + ": " + row.what);
    Command c;
    set_up(&c, row.command);
    FileTree start = read_tree(c.orv.path);
    FileTimes times = file_times(c.orv.path);
    ScratchDir logs;
    ChildRun run = run_converter_in_child(c.args, [&] {
      HostFaults::install();
      HostFaults::trace_changes(c.orv.path, logs / "changes");
      HostFaults::fail_on(row.file, HostCall::FSYNC, row.nth, EIO);
      if (row.then_file != nullptr) HostFaults::fail_on(row.then_file, HostCall::FSYNC, row.then_nth, EIO);
    });
    EXPECT_EQ(run.status, row.status) << run.output << run.errors;
    EXPECT_NE((run.output + run.errors).find(row.said), std::string::npos) << run.output << run.errors;

    // A power cut right after the command: every write and name it left
    // unsynced lost, the struck sync's among them.
    std::vector<FileChange> changes = read_changes(logs / "changes");
    CrashState cut = power_cut_after(start, times, changes, changes.size()).cut();

    // Whatever journal the command leaves is undone, as the operator is told to.
    if (fs::exists(c.orv / "MWORK/BRELMOXA.JNL")) run_program(BRELMOXA_BINARY, {"--undo", c.orv.path}, elsewhere.path);
    const FileTree& left = row.board == BEFORE ? c.before : c.after;
    EXPECT_EQ(differing(read_tree(c.orv.path), left), "none");

    ScratchDir orv;
    lay_out_crash_state(cut, orv.path);
    ProgramResult undone = run_program(BRELMOXA_BINARY, {"--undo", orv.path}, elsewhere.path);
    EXPECT_EQ(undone.status, 0) << undone.output << undone.errors;
    const FileTree& restored = row.after_cut == BEFORE ? c.before : c.after;
    EXPECT_EQ(differing(read_tree(orv.path), restored), "none") << undone.output;
  }
}
