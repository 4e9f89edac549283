// System calls of one child process and its descendants, counted by strace.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct SyscallCount {
  int64_t total = 0;
  std::vector<std::pair<std::string, int64_t>> by_call;  // most frequent first
  int status = 0;  // the traced program's exit status
};

// Runs argv under "strace -f -c" (strace being the program at strace_path),
// standard output to stdout_path, and reads strace's summary.
SyscallCount count_syscalls(const std::string& strace_path, const std::vector<std::string>& argv,
                            const std::string& stdout_path, const std::string& summary_path);

// Reads the summary table that "strace -c" writes.
SyscallCount parse_strace_summary(const std::string& text);
