/*
 * Runs the converter inside a forked child and brings its status, output, errors and pause count
 * back to the test. The child runs the caller's setup, then the converter, and turns a fatal error
 * into an exit status; the pause count comes back through a pipe, since a forked child's memory is
 * its own. The rest serves runs without root: a trial child finds out whether root can be given
 * up, a tree changes owner beforehand, and access is widened again afterwards.
 */
#include "tests/support/child_run.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "boardlib/dataset.h"
#include "converter/command_line.h"
#include "platform/platform.h"
#include "recovery/journal.h"
#include "tests/support/converter_words.h"
#include "tests/support/forked_child.h"
#include "tests/support/host_faults.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

const char UNPRIVILEGED_USER[] = "nobody";

int run_in_child(const std::vector<std::string>& args, const std::function<void()>& setup, unsigned pause_ms,
                 const std::function<void(int)>& on_pause) {
  try {
    if (setup) setup();
  } catch (const std::exception& e) {
    fprintf(stderr, "child setup failed: %s\n", e.what());
    return 125;
  }
  reset_board_for_test();
  // The caller reads CountedPauses::count after this object is gone, so its destructor has to
  // leave the count standing.
  CountedPauses pauses;
  if (pause_ms > 0 || on_pause)
    CountedPauses::on_pause = [pause_ms, &on_pause](int count) {
      if (pause_ms > 0) host_sleep_ms(pause_ms);
      if (on_pause) on_pause(count);
    };
  int status;
  try {
    status = run_converter_with(args);
  } catch (const FatalError& e) {
    // As the default hook ends a run, with the status its put-back gives.
    fputs(e.what(), stdout);
    print_fatal_detail();
    // A put-back status other than 0 is passed on as it is; 0 becomes 1, so that a fatal run does
    // not end as a success.
    status = journal_put_back_status() != 0 ? journal_put_back_status() : 1;
  }
  // What the exit cleanup would do.
  close_board_files();
  return status;
}

}  // namespace

ChildRun run_converter_in_child(const std::vector<std::string>& args, const std::function<void()>& setup,
                                unsigned pause_ms, const std::function<void(int)>& on_pause) {
  int counts[2];
  if (pipe(counts) != 0) throw std::runtime_error("pipe failed");
  ProgramResult run = run_in_forked_child([&] {
    close(counts[0]);
    int status = run_in_child(args, setup, pause_ms, on_pause);
    int pauses = CountedPauses::count;
    if (write(counts[1], &pauses, sizeof pauses) != sizeof pauses) status = 126;
    return status;
  });
  // The parent's own write end has to be closed before the read. A killed child writes no count,
  // and the read would then wait for ever instead of meeting the end of the pipe, which gives
  // pauses -1.
  close(counts[1]);
  ChildRun result;
  result.status = run.status;
  result.output = run.output;
  result.errors = run.errors;
  if (read(counts[0], &result.pauses, sizeof result.pauses) != sizeof result.pauses) result.pauses = -1;
  close(counts[0]);
  return result;
}

ChildRun run_converter_killed_at_write(const std::vector<std::string>& args, const std::string& file, int nth) {
  return run_converter_in_child(args, [file, nth] {
    HostFaults::install();
    HostFaults::arm({.call = HostCall::PWRITE, .nth = nth, .file = file, .before = [] { kill(getpid(), SIGKILL); }});
  });
}

bool unprivileged_run_possible() {
  if (geteuid() != 0) return true;
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    try {
      become_unprivileged();
    } catch (const std::exception& e) {
      fprintf(stderr, "no unprivileged run: %s\n", e.what());
      _exit(1);
    }
    // The scratch folders and the programs' copies live there.
    std::string temp = fs::temp_directory_path().string();
    // access judges by the real user, which setuid has changed along with the effective one when
    // called as root.
    if (access(temp.c_str(), X_OK) != 0) {
      fprintf(stderr, "no unprivileged run: user '%s' cannot enter %s\n", UNPRIVILEGED_USER, temp.c_str());
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void hand_over_to_unprivileged_user(const std::string& path) {
  if (geteuid() != 0) return;
  struct passwd* user = getpwnam(UNPRIVILEGED_USER);
  if (user == nullptr) throw std::runtime_error("no unprivileged user");
  if (chown(path.c_str(), user->pw_uid, user->pw_gid) != 0) throw std::runtime_error("chown failed: " + path);
  // lchown changes a link itself and not its target, which may lie outside the tree.
  for (const auto& entry : fs::recursive_directory_iterator(path))
    if (lchown(entry.path().c_str(), user->pw_uid, user->pw_gid) != 0)
      throw std::runtime_error("chown failed: " + entry.path().string());
}

void give_owner_access_back(const std::string& dir) {
  // A folder first, so that the walk can enter it.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Permissions set through a link would land on its target.
    if (entry.is_symlink()) continue;
    fs::perms access = entry.is_directory() ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write;
    fs::permissions(entry.path(), access, fs::perm_options::add);
  }
}

void become_unprivileged() {
  if (geteuid() != 0) return;
  struct passwd* user = getpwnam(UNPRIVILEGED_USER);
  if (user == nullptr) throw std::runtime_error("no unprivileged user");
  // Groups and group id go first, because once setuid has given up root the process may no longer
  // change them.
  if (setgroups(0, nullptr) != 0 || setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0)
    throw std::runtime_error("could not give up root");
  // Taking root back must fail; it would succeed if the saved user id were still 0.
  if (geteuid() == 0 || setuid(0) == 0) throw std::runtime_error("root privileges remain");
}
