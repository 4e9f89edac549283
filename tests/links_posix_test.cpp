// Links planted in MWORK, which the board's own account may write while the
// program runs as root: a conversion, a rebuild of the indexes and an undo of
// a killed run each meet a symbolic link (to a file outside the board, or to
// nothing) or a second name (a hard link) at every file they change, and a
// MWORK that is itself a link to a folder elsewhere.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/child_run.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/converter_runs.h"
#include "tests/support/host_faults.h"

namespace fs = std::filesystem;

namespace {

enum class Link { SYMBOLIC, DANGLING, HARD, FOLDER };
enum class Command { CONVERT, REINDEX, UNDO };

const char* link_name(Link link) {
  switch (link) {
    case Link::SYMBOLIC: return "a symbolic link to a file outside";
    case Link::DANGLING: return "a symbolic link to nothing";
    case Link::HARD: return "a second name outside (a hard link)";
    case Link::FOLDER: return "MWORK a link to a folder elsewhere";
  }
  return "";
}

const char* command_name(Command command) {
  switch (command) {
    case Command::CONVERT: return "the conversion";
    case Command::REINDEX: return "--reindex";
    case Command::UNDO: return "--undo of a killed run";
  }
  return "";
}

// What stands below dir, links as links: a link's target, or a file's bytes,
// last-write time and number of names.
std::map<std::string, std::string> tree_as_it_is(const std::string& dir) {
  std::map<std::string, std::string> tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    std::string name = fs::relative(entry.path(), dir).string();
    struct stat info;
    if (lstat(entry.path().c_str(), &info) != 0) throw std::runtime_error("lstat failed: " + name);
    if (S_ISLNK(info.st_mode)) {
      tree[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (S_ISREG(info.st_mode)) {
      Bytes bytes = read_file(entry.path());
      tree[name] = std::string(bytes.begin(), bytes.end()) + " @" + std::to_string(info.st_mtim.tv_sec) + "." +
                   std::to_string(info.st_mtim.tv_nsec) + " x" + std::to_string(info.st_nlink);
    }
  }
  return tree;
}

// A run killed between its second user record and that user's supplement
// record: the journal stays, USERS.DAT and USERS.SUP hold the run's bytes.
void lay_out_killed_run(const ConversionFixture& fixture, const std::string& sf, const std::string& orv) {
  lay_out_fixture(fixture, sf, orv);
  ChildRun killed = run_converter_in_child({sf, orv}, [] {
    HostFaults::install();
    HostFaults::arm({.call = HostCall::PWRITE, .nth = 3, .file = "USERS.SUP", .before = [] { raise(SIGKILL); }});
  });
  if (killed.status != 128 + SIGKILL) throw std::runtime_error("the run was not killed: " + killed.output);
}

void lay_out(Command command, const ConversionFixture& fixture, const std::string& sf, const std::string& orv) {
  if (command == Command::UNDO) {
    lay_out_killed_run(fixture, sf, orv);
  } else {
    lay_out_fixture(fixture, sf, orv);
  }
}

// Puts link in place of MWORK/name (or of MWORK itself); a file the board had
// there goes outside, where the link leads, so that a run that followed the
// link would change it.
void plant(Link link, const std::string& orv, const std::string& outside, const std::string& name) {
  std::string there = orv + "/MWORK/" + name;
  std::string away = outside + "/" + name;
  switch (link) {
    case Link::SYMBOLIC:
      if (fs::exists(there)) fs::rename(there, away);
      else write_file(away, bytes_of("a file outside the board"));
      fs::create_symlink(away, there);
      break;
    case Link::DANGLING:
      fs::remove(there);
      fs::create_symlink(away, there);
      break;
    case Link::HARD:
      if (!fs::exists(there)) write_file(there, bytes_of("a file outside the board"));
      fs::create_hard_link(there, away);
      break;
    case Link::FOLDER:
      fs::rename(orv + "/MWORK", outside + "/MWORK");
      fs::create_directory_symlink(outside + "/MWORK", orv + "/MWORK");
      break;
  }
}

ProgramResult run(Command command, const std::string& sf, const std::string& orv) {
  switch (command) {
    case Command::CONVERT: return run_program(BRELMOXA_BINARY, {sf, orv});
    case Command::REINDEX: return run_program(BRELMOXA_BINARY, {"--reindex", orv});
    case Command::UNDO: return run_program(BRELMOXA_BINARY, {"--undo", orv});
  }
  return ProgramResult{};
}

std::string refusal_reason(Link link) {
  return link == Link::HARD ? "has 2 names (a hard link), refused" : "a symbolic link, refused";
}

// What the command says when it meets the link at MWORK/name, on standard
// output; standard error then carries the host path and the reason, except
// where the undo names the reason in its own line.
std::string expected_output(Command command, const std::string& name, Link link) {
  bool journal = name == "BRELMOXA.JNL";
  switch (command) {
    case Command::CONVERT: return BANNER + "Unable to open: " + name;
    case Command::REINDEX: return "Unable to open: " + name;
    case Command::UNDO:
      if (journal) return "Unable to open: BRELMOXA.JNL\n";
      return "Cannot undo: " + name + " cannot be opened: " + refusal_reason(link) + "\n";
  }
  return "";
}

std::string expected_errors(Command command, const std::string& name, Link link, const std::string& orv) {
  if (command == Command::UNDO && name != "BRELMOXA.JNL") return "";
  return "brelmoxa: " + orv + "/MWORK/" + name + ": " + refusal_reason(link) + "\n";
}

const char* const CHANGED_FILES[] = {"USERS.DAT", "USERS.SUP", "USERS.IDX", "ALIAS.IDX",
                                     "MCONF.DAT", "FAREA.DAT", "BRELMOXA.JNL"};

}  // namespace

// Every file the command may change, in turn a link of each kind: refused
// before the first change with the file's message, the board and the file
// outside left exactly as they were (the link itself included).
TEST(Links, AreRefusedBeforeTheFirstChangeAndNeverFollowed) {
  ConversionFixture fixture = two_users_and_three_to_convert();
  for (Command command : {Command::CONVERT, Command::REINDEX, Command::UNDO}) {
    for (const char* name : CHANGED_FILES) {
      for (Link link : {Link::SYMBOLIC, Link::DANGLING, Link::HARD}) {
        SCOPED_TRACE(std::string(command_name(command)) + ", " + name + " " + link_name(link));
        ScratchDir sf, orv, outside;
        lay_out(command, fixture, sf.path, orv.path);
        plant(link, orv.path, outside.path, name);
        std::map<std::string, std::string> board_before = tree_as_it_is(orv.path);
        std::map<std::string, std::string> outside_before = tree_as_it_is(outside.path);

        ProgramResult r = run(command, sf.path, orv.path);

        EXPECT_EQ(r.status, 1);
        if (command == Command::UNDO && std::string(name) != "BRELMOXA.JNL") {
          EXPECT_EQ(first_lines(r.output, 1), expected_output(command, name, link)) << r.output;
        } else {
          EXPECT_EQ(r.output, expected_output(command, name, link));
        }
        EXPECT_EQ(r.errors, expected_errors(command, name, link, orv.path));
        EXPECT_EQ(tree_as_it_is(orv.path), board_before);
        EXPECT_EQ(tree_as_it_is(outside.path), outside_before);
      }
    }
  }
}

// A folder on the way may be a link (boards live on mounts and shares): with
// MWORK a link to a folder elsewhere, each command does what it does on a
// board without one, byte for byte.
TEST(Links, AFolderOnTheWayMayBeALink) {
  ConversionFixture fixture = two_users_and_three_to_convert();
  for (Command command : {Command::CONVERT, Command::REINDEX, Command::UNDO}) {
    SCOPED_TRACE(command_name(command));
    ScratchDir sf, orv, outside, plain_sf, plain_orv;
    lay_out(command, fixture, sf.path, orv.path);
    lay_out(command, fixture, plain_sf.path, plain_orv.path);
    plant(Link::FOLDER, orv.path, outside.path, "");

    ProgramResult linked = run(command, sf.path, orv.path);
    ProgramResult plain = run(command, plain_sf.path, plain_orv.path);

    EXPECT_EQ(linked.status, 0) << linked.output;
    EXPECT_EQ(linked.status, plain.status);
    std::string output = plain.output;
    if (size_t at = output.find(plain_orv.path); at != std::string::npos) output.replace(at, plain_orv.path.size(), orv.path);
    EXPECT_EQ(linked.output, output);
    EXPECT_EQ(linked.errors, plain.errors);
    EXPECT_TRUE(fs::is_symlink(orv / "MWORK"));
    fs::remove(orv / "MWORK");
    fs::rename(outside / "MWORK", orv / "MWORK");
    EXPECT_EQ(read_tree(orv.path), read_tree(plain_orv.path));
  }
}

// A second name given to USERS.IDX while the run works, just before the run
// saves it: the save refuses the file before emptying it, so the file under
// the other name keeps every byte. Putting back, which would rewrite it, is
// refused the same way before it changes anything; once the other name is
// gone, the undo puts the board back.
TEST(Links, ASecondNameMadeDuringTheRunIsRefusedBeforeTheFileIsEmptied) {
  ConversionFixture fixture = two_users_and_three_to_convert();
  ScratchDir sf, orv, outside;
  lay_out_fixture(fixture, sf.path, orv.path);
  age_files(orv.path);
  std::map<std::string, FileState> before = file_states(orv.path);
  Bytes index_before = read_file(orv / "MWORK/USERS.IDX");
  std::string there = orv / "MWORK/USERS.IDX";
  std::string away = outside / "USERS.IDX";

  ChildRun r = run_converter_in_child({sf.path, orv.path}, [there, away] {
    HostFaults::install();
    HostFaults::arm({.call = HostCall::OPEN, .file = "USERS.IDX", .open_flags = O_WRONLY,
                     .before = [there, away] { fs::create_hard_link(there, away); }});
  });

  EXPECT_EQ(r.status, 3);  // the journal stays
  EXPECT_EQ(r.output, BANNER +
                          converted_lines({"User 0001", "User 0002", "User 0003"}) +
                          "Sorting New User Index File\n"
                          "Saving New User Index File\n"
                          "Unable to open: USERS.IDX");
  std::string refusal = "has 2 names (a hard link), refused";
  EXPECT_EQ(r.errors, "brelmoxa: " + there + ": " + refusal + "\n" +
                          "brelmoxa: the board could not be put back: USERS.IDX cannot be opened: " + refusal + "\n" +
                          "brelmoxa: the journal stays; run brelmoxa --undo " + orv.path + "\n");
  EXPECT_EQ(read_file(away), index_before);
  EXPECT_EQ(fs::hard_link_count(away), 2u);

  fs::remove(away);
  ProgramResult undone = run_program(BRELMOXA_BINARY, {"--undo", orv.path});
  EXPECT_EQ(undone.status, 0) << undone.output;
  EXPECT_EQ(file_states(orv.path), before);
}
