// The undo, in-process, on a board that a conversion left when it was killed
// between two of its users, with the journal it left changed by the input.
// Whatever the journal says, the undo never leaves a board changed and its
// journal there while it says nothing changed: with status 1 it has changed
// nothing and the journal stays as it was. A journal that fails its
// checksums, once it ends with status 0, has left the board as before the
// conversion, as the whole conversion leaves it, or (a journal taken for one
// never whole: the board shows none of the users it still holds) as found.
// A journal whose checksums were made right again says what the run did, and
// the board can only confirm part of it: such an undo keeps every user the
// board had and an index entry for each, and a mark of commit on it never
// leaves the half-converted board as found.
//
// The input is a recipe for the journal: a first byte of choices (bit 0: make
// its whole length and checksums right afterwards, so that the changes reach
// the fields behind them; bit 1: cut it to the length in the next two bytes), then changes of three bytes each: an offset (two bytes, taken
// modulo the journal's length) and a byte to exclusive-or there.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "boardlib/dataset.h"
#include "converter/command_line.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_scratch.h"
#include "platform/platform.h"
#include "platform/posix_calls.h"
#include "rules/journal_layout.h"
#include "tests/support/board_builder.h"
#include "tests/support/converter_words.h"

namespace fs = std::filesystem;

namespace {

using Tree = std::map<std::string, Bytes>;

const char JOURNAL[] = "MWORK/BRELMOXA.JNL";

[[noreturn]] void broken(const std::string& what) {
  fprintf(stderr, "the undo broke its contract: %s\n", what.c_str());
  abort();
}

Tree tree_of(const std::string& dir) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) tree[fs::relative(entry.path(), dir).string()] = read_file(entry.path().string());
  return tree;
}

void lay_out(const Tree& tree, const std::string& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir + "/MWORK");
  for (const auto& [name, bytes] : tree) write_file(dir + "/" + name, bytes);
}

Tree without_journal(Tree tree) {
  tree.erase(JOURNAL);
  return tree;
}

int run_quietly(const std::vector<std::string>& args) {
  reset_board_for_test();
  int status;
  try {
    status = run_converter_with(args);
  } catch (const FatalError&) {
    status = 1;
  }
  fflush(stdout);
  close_board_files();
  reset_board_for_test();
  return status;
}

// The conversion, in a child that dies at its second write to USERS.SUP:
// the journal is written and the first user appended.
int supplement_writes = 0;
ssize_t dying_pwrite(int fd, const void* buffer, size_t length, off_t offset) {
  char target[4096];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n > 0 && std::string(target, static_cast<size_t>(n)).find("USERS.SUP") != std::string::npos &&
      ++supplement_writes == 2)
    kill(getpid(), SIGKILL);
  return host_calls_default.pwrite(fd, buffer, length, offset);
}

void run_killed(const std::string& sf, const std::string& orv) {
  fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) broken("no fork");
  if (pid == 0) {
    host_calls.pwrite = dying_pwrite;
    run_quietly({sf, orv});
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFSIGNALED(status)) broken("the conversion to undo was not killed");
}

struct Boards {
  std::string orv;
  Tree before, after, killed;
};

Boards make_boards() {
  Boards b;
  std::string root = fuzz_scratch_dir();
  std::string sf = root + "/SF";
  b.orv = root + "/ORV";
  BoardSetup setup;
  setup.conferences = 2;
  setup.file_areas = 3;
  setup.users = {{"Old User 0001", "OLD ALIAS 0001"}, {"Old User 0002", "OLD ALIAS 0002"}};
  std::vector<SpitfireUser> source(4);
  const char* names[] = {"USER 0001", "USER 0002", "USER 0003", "USER 0004"};
  for (int i = 0; i < 4; ++i) {
    source[i].name = names[i];
    source[i].skip = i == 1 ? 1 : 0;
  }
  fs::create_directories(sf);
  write_spitfire_users(sf, source);
  build_board(b.orv, setup);
  b.before = tree_of(b.orv);
  if (run_quietly({sf, b.orv}) != 0) broken("the clean conversion failed");
  b.after = tree_of(b.orv);
  lay_out(b.before, b.orv);
  run_killed(sf, b.orv);
  b.killed = tree_of(b.orv);
  if (b.killed.count(JOURNAL) == 0) broken("the killed conversion left no journal");
  return b;
}

const Boards& boards() {
  static const Boards b = make_boards();
  return b;
}

// Every user record of found still in its place, and an index entry for
// each user.
bool every_user_kept(const Tree& files, const Tree& found) {
  const Bytes& users = files.at("MWORK/USERS.DAT");
  const Bytes& before = found.at("MWORK/USERS.DAT");
  size_t whole = before.size() / 256 * 256;
  if (users.size() % 256 != 0 || users.size() < whole ||
      !std::equal(before.begin(), before.begin() + static_cast<long>(whole), users.begin()))
    return false;
  size_t entries = users.size() / 256 * 6;
  return files.at("MWORK/USERS.IDX").size() == entries && files.at("MWORK/ALIAS.IDX").size() == entries;
}

bool sealed = false;

Bytes mutated(const Bytes& journal, FuzzInput& in) {
  Bytes bytes = journal;
  uint8_t choices = in.byte();
  sealed = false;
  if (choices & 2) {
    size_t length = in.byte();
    length |= static_cast<size_t>(in.byte()) << 8;
    if (length < bytes.size()) bytes.resize(length);
  }
  while (in.at < in.size && !bytes.empty()) {
    size_t offset = in.byte();
    offset |= static_cast<size_t>(in.byte()) << 8;
    bytes[offset % bytes.size()] ^= in.byte();
  }
  if ((choices & 1) && bytes.size() >= JOURNAL_HEADER_SIZE + 4) {
    seal_journal(&bytes);
    sealed = true;
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (freopen("/dev/null", "w", stdout) == nullptr) return 1;
  fuzz_without_pauses();
  boards();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Boards& b = boards();
  FuzzInput in{data, size};
  Tree laid = b.killed;
  laid[JOURNAL] = mutated(b.killed.at(JOURNAL), in);
  lay_out(laid, b.orv);

  int status = run_quietly({"--undo", b.orv});

  Tree board = tree_of(b.orv);
  bool journal_left = board.count(JOURNAL) != 0;
  Tree files = without_journal(board);
  bool as_found = files == without_journal(b.killed);
  if (status == 0) {
    if (journal_left) broken("status 0 with the journal left");
    if (sealed && as_found) broken("a journal that passes its checksums removed with nothing done");
    if (sealed && !every_user_kept(files, b.before)) broken("status 0 on a board that lost a user or an index entry");
    if (!sealed && !as_found && files != b.before && files != b.after)
      broken("status 0 on a board neither as before nor as after the run");
  } else {
    if (!journal_left) broken("a refusal without the journal");
    if (board.at(JOURNAL) != laid.at(JOURNAL)) broken("a refusal that changed the journal");
    if (status == 1 && !as_found) broken("status 1 on a board the undo changed");
    if (status != 1 && !every_user_kept(files, b.before)) broken("a stopped undo that lost a user");
  }
  return 0;
}
