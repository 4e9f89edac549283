// Recovery on a board that lives on: a run, its put-back, an undo of either
// outcome and an index rebuild, each stopped at every change it makes; then
// the board used as its software uses it (a logon of an old user and of a
// user of the run, a careful registration, one without locks, an operator's
// edit); then the undo, also stopped at each of its own changes and run
// again. In every cell no user is lost or doubled, every other program's
// change stays where its user stays, the undo ends with status 0 and no
// journal, and boardcheck finds the board consistent.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "tests/support/board_use.h"
#include "tests/support/child_run.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/host_faults.h"
#include "tests/support/reindex_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t RECORD = 256;
constexpr size_t SUP = 26;  // two conferences, three file areas

ConversionFixture fixture() { return numbered_fixture(3, 4); }

std::vector<std::string> run_names() { return {"User 0001", "User 0002", "User 0003", "User 0004"}; }

// The boards every cell is held to: before any run, and after a clean one.
struct Yardsticks {
  BoardTree before, after;
};

const Yardsticks& yardsticks() {
  static const Yardsticks y = [] {
    Yardsticks made;
    ScratchDir sf, orv;
    lay_out_fixture(fixture(), sf.path, orv.path);
    made.before = read_tree(orv.path);
    made.after = clean_run(fixture()).board;
    return made;
  }();
  return y;
}

Bytes record_of(const Bytes& file, size_t r, size_t size) {
  return Bytes(file.begin() + static_cast<long>(r * size), file.begin() + static_cast<long>((r + 1) * size));
}

ProgramResult undo(const std::string& orv) { return run_program(BRELMOXA_BINARY, {"--undo", orv}); }

// ---------------------------------------------------------------- the stops

// A board a stopped command left, laid out afresh for each cell.
struct Stopped {
  std::string what;
  BoardTree board;
};

BoardTree board_after(const std::function<void(const std::string& sf, const std::string& orv)>& make) {
  ScratchDir sf, orv;
  lay_out_fixture(fixture(), sf.path, orv.path);
  make(sf.path, orv.path);
  return read_tree(orv.path);
}

// Runs args in a child that counts its changes (from its start, or from the
// trigger a fault of also pulls) and is killed at the nth; returns how many it made.
int stop_at_change(const std::vector<std::string>& args, int nth, bool from_trigger = false,
                   const std::function<void()>& also = nullptr) {
  ScratchDir logs;
  std::string tally = logs / "tally";
  run_converter_in_child(args, [tally, nth, from_trigger, also] {
    count_changes(tally, nth, from_trigger);
    if (also) also();
  });
  return changes_counted(tally);
}

// Every stop of one command: its changes counted on a clean pass, then one
// board per change, the command killed just before it.
void add_stops(std::vector<Stopped>* stops, const std::string& what, const std::function<void(const std::string&, const std::string&)>& prepare,
               const std::function<std::vector<std::string>(const std::string&, const std::string&)>& args,
               bool from_trigger = false, const std::function<void()>& also = nullptr) {
  BoardTree start = board_after(prepare);
  ScratchDir sf0, orv0;
  lay_out_fixture(fixture(), sf0.path, orv0.path);
  lay_out_tree(start, orv0.path);
  int changes = stop_at_change(args(sf0.path, orv0.path), 0, from_trigger, also);
  for (int n = 1; n <= changes; ++n) {
    ScratchDir sf, orv;
    lay_out_fixture(fixture(), sf.path, orv.path);
    lay_out_tree(start, orv.path);
    stop_at_change(args(sf.path, orv.path), n, from_trigger, also);
    stops->push_back({what + ", killed at its change " + std::to_string(n) + " of " + std::to_string(changes),
                      read_tree(orv.path)});
  }
}

std::vector<std::string> conversion(const std::string& sf, const std::string& orv) { return {sf, orv}; }
std::vector<std::string> the_undo(const std::string&, const std::string& orv) { return {"--undo", orv}; }
std::vector<std::string> the_rebuild(const std::string&, const std::string& orv) { return {"--reindex", orv}; }

void nothing(const std::string&, const std::string&) {}

// A run killed between two of its users, with the journal left.
void killed_between_two_users(const std::string& sf, const std::string& orv) {
  run_converter_killed_at_write({sf, orv}, "USERS.SUP", 2);
}

void and_a_caller_registered(const std::string& sf, const std::string& orv) {
  killed_between_two_users(sf, orv);
  use_board(orv, BoardUse::CAREFUL_REGISTRATION, run_names(), SUP);
}

// The board a clean run leaves, to rebuild: an index a rebuild mends would
// stay damaged wherever the rebuild was stopped before its first change.
void converted(const std::string& sf, const std::string& orv) { run_program(BRELMOXA_BINARY, {sf, orv}); }

// The put-back of a run whose save of ALIAS.IDX finds the disk full.
void alias_index_disk_full() {
  HostFaults::arm({.call = HostCall::PWRITE, .error = ENOSPC, .file = "ALIAS.IDX", .before = start_counting_changes});
}

// One command whose every change is a stop point.
struct Command {
  const char* name;  // for the test's name
  const char* what;
  void (*prepare)(const std::string& sf, const std::string& orv);
  std::vector<std::string> (*args)(const std::string& sf, const std::string& orv);
  bool from_trigger;
  void (*also)();
};

const Command COMMANDS[] = {
    {"Run", "the run", nothing, conversion, false, nullptr},
    {"RunsPutBack", "the run's put-back", nothing, conversion, true, alias_index_disk_full},
    {"UndoPuttingBack", "the undo putting back", killed_between_two_users, the_undo, false, nullptr},
    {"UndoCompleting", "the undo completing", and_a_caller_registered, the_undo, false, nullptr},
    {"Rebuild", "the rebuild", converted, the_rebuild, false, nullptr},
};

void PrintTo(const Command& command, std::ostream* out) { *out << command.what; }

std::vector<Stopped> stops_of(const Command& command) {
  std::vector<Stopped> made;
  std::function<void()> also = command.also == nullptr ? std::function<void()>() : std::function<void()>(command.also);
  add_stops(&made, command.what, command.prepare, command.args, command.from_trigger, also);
  return made;
}

// ---------------------------------------------------------------- the checks

// What the board must hold after the undo: the users before the run as the
// board's use left them, each registered caller once, and the run's users
// all once or none at all.
struct Expected {
  bool none_of_the_run = false;       // no slot of the run stood on the board when it was used
  std::vector<Bytes> old_users;       // records 1 to 3
  std::vector<Bytes> old_supplements;
  std::map<std::string, Bytes> run_users;  // by name, as the run writes them or as the use left them
  std::map<std::string, Bytes> run_supplements;  // the same of their USERS.SUP records
  std::vector<Bytes> registered;      // callers who registered since the run began
  std::vector<Bytes> registered_supplements;
};

Expected expected_after(const BoardTree& stopped, const UseMade& use) {
  const Yardsticks& y = yardsticks();
  Expected e;
  const Bytes& users = y.before.at("MWORK/USERS.DAT");
  const Bytes& sups = y.before.at("MWORK/USERS.SUP");
  for (size_t r = 0; r < 3; ++r) {
    e.old_users.push_back(record_of(users, r, RECORD));
    e.old_supplements.push_back(record_of(sups, r, SUP));
  }
  const Bytes& converted = y.after.at("MWORK/USERS.DAT");
  const Bytes& converted_sups = y.after.at("MWORK/USERS.SUP");
  for (size_t r = 3; r < 7; ++r) {
    Bytes record = record_of(converted, r, RECORD);
    std::string name(reinterpret_cast<const char*>(record.data()));
    e.run_users[name] = record;
    e.run_supplements[name] = record_of(converted_sups, r, SUP);
  }
  // A caller who registered before this use (the undo completing's base).
  const Bytes& found = stopped.at("MWORK/USERS.DAT");
  e.none_of_the_run = found.size() <= 3 * RECORD;
  const Bytes& found_sups = stopped.at("MWORK/USERS.SUP");
  for (size_t r = 3; (r + 1) * RECORD <= found.size(); ++r) {
    Bytes record = record_of(found, r, RECORD);
    std::string name(reinterpret_cast<const char*>(record.data()));
    if (name != "Walk In" && name != "Late Caller") continue;
    e.registered.push_back(record);
    e.registered_supplements.push_back(record_of(found_sups, r, SUP));
  }
  if (!use.made) return e;
  if (use.registered) {
    e.registered.push_back(use.record);
    e.registered_supplements.push_back(use.supplement);
  } else if (use.user <= 3) {
    e.old_users[static_cast<size_t>(use.user - 1)] = use.record;
    Bytes& sup = e.old_supplements[static_cast<size_t>(use.user - 1)];
    if (!use.record.empty() && memcmp(use.record.data() + 124, "01/03/27", 9) == 0)
      put_u16(sup.data() + 8, static_cast<uint16_t>(get_u16(sup.data() + 8) + 1));
  } else {
    std::string name(reinterpret_cast<const char*>(use.record.data()));
    if (!use.renamed_from.empty()) {
      e.run_users.erase(use.renamed_from);
      e.run_supplements[name] = e.run_supplements[use.renamed_from];
      e.run_supplements.erase(use.renamed_from);
    }
    e.run_users[name] = use.record;
    if (!use.supplement.empty()) e.run_supplements[name] = use.supplement;
  }
  return e;
}

std::string name_in(const Bytes& record) {
  return std::string(reinterpret_cast<const char*>(record.data()), strnlen(reinterpret_cast<const char*>(record.data()), 30));
}

void expect_every_user_once(const std::string& orv, const Expected& e) {
  EXPECT_FALSE(fs::exists(orv + "/MWORK/BRELMOXA.JNL"));
  Bytes users = read_file(orv + "/MWORK/USERS.DAT");
  Bytes sups = read_file(orv + "/MWORK/USERS.SUP");
  ASSERT_EQ(users.size() % RECORD, 0u);
  size_t count = users.size() / RECORD;
  ASSERT_GE(count, 3u);
  EXPECT_EQ(sups.size(), count * SUP);
  for (size_t r = 0; r < 3; ++r) {
    EXPECT_EQ(record_of(users, r, RECORD), e.old_users[r]) << "user " << r + 1;
    if (sups.size() >= (r + 1) * SUP) {
      EXPECT_EQ(record_of(sups, r, SUP), e.old_supplements[r]) << "user " << r + 1;
    }
  }
  std::map<std::string, int> run_seen;
  std::vector<int> registered_seen(e.registered.size(), 0);
  for (size_t r = 3; r < count; ++r) {
    Bytes record = record_of(users, r, RECORD);
    std::string name = name_in(record);
    auto run = e.run_users.find(name);
    Bytes sup = record_of(sups, r, SUP);
    auto registrant = std::find(e.registered.begin(), e.registered.end(), record);
    if (run != e.run_users.end()) {
      EXPECT_EQ(record, run->second) << "user " << r + 1 << " \"" << name << "\"";
      EXPECT_EQ(sup, e.run_supplements.at(name)) << "the supplement record of user " << r + 1 << " \"" << name << "\"";
      ++run_seen[name];
    } else if (registrant != e.registered.end()) {
      size_t which = static_cast<size_t>(registrant - e.registered.begin());
      EXPECT_EQ(sup, e.registered_supplements[which]) << "the supplement record of user " << r + 1 << " \"" << name << "\"";
      ++registered_seen[which];
    } else {
      ADD_FAILURE() << "user " << r + 1 << " \"" << name << "\" is nobody's";
    }
  }
  EXPECT_EQ(registered_seen, std::vector<int>(e.registered.size(), 1)) << "each caller who registered, once";
  // A run of which nothing stood on the board is not completed.
  if (e.none_of_the_run) {
    EXPECT_TRUE(run_seen.empty()) << "a run that had written nothing was completed";
  }
  for (const auto& [name, record] : e.run_users) {
    int seen = run_seen.count(name) ? run_seen.at(name) : 0;
    EXPECT_LE(seen, 1) << name << " doubled";
    EXPECT_EQ(seen > 0, !run_seen.empty()) << name << ": the run's users are neither all on the board nor none";
  }
  ProgramResult checked = run_program(BOARDCHECK_BINARY, {orv});
  EXPECT_EQ(checked.status, 0) << checked.output;
  EXPECT_EQ(checked.output.find("Problem: "), std::string::npos) << checked.output;
}

const BoardUse USES[] = {BoardUse::OLD_USER_LOGS_ON, BoardUse::RUN_USER_LOGS_ON, BoardUse::CAREFUL_REGISTRATION,
                         BoardUse::REGISTRATION_WITHOUT_LOCKS, BoardUse::OPERATOR_EDITS_A_USER,
                         BoardUse::OPERATOR_RENAMES_A_RUN_USER};

// The uses that need a user of the run on the board, and are passed over where none is.
bool needs_a_run_user(BoardUse use) {
  return use == BoardUse::RUN_USER_LOGS_ON || use == BoardUse::OPERATOR_RENAMES_A_RUN_USER;
}

}  // namespace

class LiveBoard : public testing::TestWithParam<Command> {};

TEST_P(LiveBoard, EveryStopPointWithTheBoardInUseEndsWithEveryUserOnce) {
  for (const Stopped& stop : stops_of(GetParam())) {
    for (BoardUse use : USES) {
      SCOPED_TRACE(stop.what + "; then " + board_use_name(use));
      ScratchDir orv;
      lay_out_tree(stop.board, orv.path);
      UseMade made = use_board(orv.path, use, run_names(), SUP);
      if (needs_a_run_user(use) && !made.made) continue;  // no user of the run to use
      Expected e = expected_after(stop.board, made);

      ProgramResult undone = undo(orv.path);

      EXPECT_EQ(undone.status, 0) << undone.output << undone.errors;
      expect_every_user_once(orv.path, e);
      if (testing::Test::HasFailure()) return;  // one cell tells the most; the rest would repeat it
    }
  }
}

TEST_P(LiveBoard, AnUndoStoppedAtEachOfItsPointsIsTakenAgain) {
  for (const Stopped& stop : stops_of(GetParam())) {
    for (BoardUse use : USES) {
      ScratchDir first;
      lay_out_tree(stop.board, first.path);
      UseMade made = use_board(first.path, use, run_names(), SUP);
      if (needs_a_run_user(use) && !made.made) continue;
      Expected e = expected_after(stop.board, made);
      BoardTree used = read_tree(first.path);
      int changes = stop_at_change({"--undo", first.path}, 0);
      for (int n = 1; n <= changes; ++n) {
        SCOPED_TRACE(stop.what + "; then " + board_use_name(use) + "; the undo killed at its change " +
                     std::to_string(n) + " of " + std::to_string(changes));
        ScratchDir orv;
        lay_out_tree(used, orv.path);
        stop_at_change({"--undo", orv.path}, n);

        ProgramResult undone = undo(orv.path);

        EXPECT_EQ(undone.status, 0) << undone.output << undone.errors;
        expect_every_user_once(orv.path, e);
        if (testing::Test::HasFailure()) return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(StoppedCommands, LiveBoard, testing::ValuesIn(COMMANDS),
                         [](const testing::TestParamInfo<Command>& info) { return std::string(info.param.name); });
