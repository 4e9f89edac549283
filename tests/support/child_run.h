// The converter run in-process, but in a forked child of the test: its
// standard output is captured, its pauses are counted (and may really sleep a
// little), the child may give up root first, and nothing the run leaves behind
// in the program-wide state reaches the test process.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct ChildRun {
  int status;          // the run's status; 1 after a fatal message, as the default hook gives
  std::string output;  // standard output, fatal message included
  std::string errors;  // standard error
  int pauses;          // pauses of the retry loops
};

// Runs BRELMOXA args in a forked child with the fast pause (CountedPauses;
// each pause sleeps pause_ms when above 0, then calls on_pause with the count
// so far when set: a pause can wait there for another process's cue). setup
// runs in the child first; a FatalError it throws ends the child with status
// 125. A child that cannot do its work gives status 125 or more.
ChildRun run_converter_in_child(const std::vector<std::string>& args,
                                const std::function<void()>& setup = nullptr, unsigned pause_ms = 0,
                                const std::function<void(int)>& on_pause = nullptr);

// Whether a child can run unprivileged: always when the tests do not run as
// root; as root, when a forked child can give up root for the user "nobody"
// and still enter the temporary folder (when it cannot, standard error says
// why). A program that run_program starts after such a child gave up root
// is a copy that user can reach.
bool unprivileged_run_possible();

// Hands the tree below path to that user when the tests run as root, so that
// the unprivileged run meets the permissions the test sets and no others.
void hand_over_to_unprivileged_user(const std::string& path);

// Gives the owner read and write back on every file below dir, and entry to
// every folder: a test that is not root cannot read a file it made unreadable
// for a run, as root can.
void give_owner_access_back(const std::string& dir);

// In a child: gives up root for that user (no-op when not root). Throws when
// that fails, or root privileges remain.
void become_unprivileged();
