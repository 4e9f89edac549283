// A real program started in the background, so that a test can act on it
// while it runs (kill it, start another beside it) and then collect what it
// printed on both of its output streams.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

struct StartedProgram {
  // Starts program with args (no shell), standard input empty. in_child runs
  // in the child just before the program starts.
  StartedProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::function<void()>& in_child = nullptr);
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  void signal(int signal_number);
  // Waits for the program's end: its exit status, or 128 + signal.
  int finish();

  pid_t pid = -1;
  int status = -1;
  std::string output;  // standard output, once finished
  std::string errors;  // standard error, once finished
  int output_fd = -1;
  int errors_fd = -1;
};

// Waits until condition holds, checking every few milliseconds; false when it
// did not within seconds. For a state that another process is forced to
// reach (a lock it waits for), never for a moment in time.
bool wait_until(const std::function<bool()>& condition, int seconds = 60);

// The length of the file at path, or -1 when there is none.
long long file_length(const std::string& path);
