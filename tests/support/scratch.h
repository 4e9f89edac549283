// Test scaffolding: scratch directories, whole-file reads (the writes are the
// samples' own, samples/files.h), running the programs, and a board data set
// put back to its start between tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "samples/files.h"

// A fresh directory under the system's temporary folder, removed with its
// content when the object goes.
struct ScratchDir {
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string path;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

Bytes read_file(const std::string& path);
// Adds bytes at the end of the file at path, as a program that takes no locks appends.
void append_file(const std::string& path, const Bytes& bytes);
bool file_exists(const std::string& path);
// Every regular file below dir, relative names, sorted.
std::vector<std::string> list_files(const std::string& dir);
// Every regular file below dir with its bytes, by relative name.
std::map<std::string, Bytes> read_tree(const std::string& dir);

// What a file holds and when it was last written.
struct FileState {
  Bytes bytes;
  int64_t mtime_ns;
  bool operator==(const FileState&) const = default;
};

// Every file and folder below dir by relative name (folders end in "/" and
// hold no bytes): two snapshots compare equal when nothing below dir was
// written, created or removed.
std::map<std::string, FileState> snapshot_files(const std::string& dir);

// The same for the regular files alone: a folder's own time changes when a
// file in it comes and goes (a run's journal), its files' bytes and times need not.
std::map<std::string, FileState> file_states(const std::string& dir);

// Sets the last-write time of every file and folder below dir to one moment
// long past, so that any later change shows in a snapshot whatever the clock's
// grain.
void age_files(const std::string& dir);

struct ProgramResult {
  int status;          // exit status, or 128 + signal
  std::string output;  // standard output
  std::string errors;  // standard error (also passed on to the test's own)
};

// Runs program with args (no shell), standard input empty, in directory cwd
// when given, and waits for it. in_child, when given, runs in the child just
// before the program starts (to set a resource limit, say); when a test run
// as root gives up root there, the program started is a copy of it that the
// other user can reach, under the same name.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd = "", const std::function<void()>& in_child = nullptr);

// A fatal condition reported through board.error_hook during a test.
struct FatalError : std::runtime_error {
  explicit FatalError(const std::string& message) : std::runtime_error(message) {}
};

// Puts the board data set back to its start (closing whatever it holds) and
// installs an error hook that throws FatalError with the formatted message.
void reset_board_for_test();

// Replaces host_pause with a counter for the life of the object.
// on_pause, when set, runs after each counted pause with the count so far:
// a test can release a lock held by another process at a chosen attempt.
struct CountedPauses {
  CountedPauses();
  ~CountedPauses();
  static int count;
  static unsigned total_ms;
  static std::function<void(int)> on_pause;
};

// Replaces host_clock_ms with a clock that stands at now_ms, where the test
// puts it, for the life of the object. on_read, when set, runs at each look
// at the clock: a test can see what the program had written by then.
struct SetClock {
  SetClock();
  ~SetClock();
  static uint64_t now_ms;
  static std::function<void()> on_read;
};

inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }
