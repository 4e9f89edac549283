// What the conversion benchmark needs around the program it measures: fresh
// copies of a board, timed runs of a child process, whole files and medians.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

// One finished child process.
struct ProgramRun {
  double seconds;     // wall time from before the fork to after the wait
  int status;         // exit status, or 128 + the signal that ended it
};

// Runs argv[0] with argv, standard output sent to the file stdout_path (which
// is created or emptied), and waits for it.
ProgramRun run_child(const std::vector<std::string>& argv, const std::string& stdout_path);

// Where a timed child's standard output goes: /dev/null, a file (an
// operator's log), or a pipe that the benchmark reads as fast as it comes.
enum class Output { NUL, FILE, PIPE };
const char* output_name(Output output);

// run_child with standard output sent as output says; file_path is the file
// of Output::FILE.
ProgramRun run_child_to(const std::vector<std::string>& argv, Output output, const std::string& file_path);

// The peak resident set of argv, in KiB, as GNU time (at time_path) reports
// it. The child of a fork starts with its parent's resident pages and the
// kernel keeps that high-water mark through the exec, so the count comes from
// a run under the small time program instead of the benchmark's own child.
long peak_rss_kb(const std::string& time_path, const std::vector<std::string>& argv,
                 const std::string& stdout_path, const std::string& report_path, int expected_status = 0);

// Replaces dst by a copy of the directory tree src.
void copy_tree(const std::string& src, const std::string& dst);

// The board file a DOS-style tail ("MWORK\USERS.DAT") names under dir, found
// ignoring case the way the program finds it.
std::string board_file(const std::string& dir, const std::string& tail);

Bytes read_bytes(const std::string& path);
void write_bytes(const std::string& path, const Bytes& bytes);
int64_t file_size(const std::string& path);

double median(std::vector<double> values);

// The median of some measurements and their extremes.
struct Spread {
  double median = 0, min = 0, max = 0;
};
Spread spread(const std::vector<double>& values);

// Stops the benchmark with a message on standard error and status 1.
[[noreturn]] void bench_fail(const std::string& message);
