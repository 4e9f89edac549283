/*
 * Runs a program under strace and turns the summary strace writes into a total and a list of
 * counts per call. count_syscalls puts strace and its options before the program's own arguments,
 * waits for the run's result, then hands the summary file's text to parse_strace_summary, which
 * also works alone on any such text.
 */
#include "bench/strace_count.h"

#include <algorithm>
#include <sstream>

#include "bench/harness.h"

SyscallCount parse_strace_summary(const std::string& text) {
  SyscallCount count;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    // "% time  seconds  usecs/call  calls  [errors]  syscall"
    if (w.size() < 5 || w.size() > 6) continue;
    // Drops the dashed rules, which have as many words as a data row. The errors column may be
    // absent, so the call's name is taken from the back of the row.
    if (w[0].find_first_not_of("0123456789.") != std::string::npos) continue;
    if (w[3].find_first_not_of("0123456789") != std::string::npos) continue;
    int64_t calls = std::stoll(w[3]);
    if (w.back() == "total") {
      count.total = calls;
    } else {
      count.by_call.emplace_back(w.back(), calls);
    }
  }
  // Stable, so calls with equal counts stay in the order of the summary.
  std::stable_sort(count.by_call.begin(), count.by_call.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return count;
}

SyscallCount count_syscalls(const std::string& strace_path, const std::vector<std::string>& argv,
                            const std::string& stdout_path, const std::string& summary_path) {
  std::vector<std::string> traced = {strace_path, "-f", "-c", "-o", summary_path};
  traced.insert(traced.end(), argv.begin(), argv.end());
  ProgramRun run = run_child(traced, stdout_path);
  Bytes summary = read_bytes(summary_path);
  SyscallCount count = parse_strace_summary(std::string(summary.begin(), summary.end()));
  if (count.total == 0) bench_fail("strace wrote no summary to " + summary_path);
  // Set after parsing, since the parser returns a fresh count whose status is 0.
  count.status = run.status;
  return count;
}
