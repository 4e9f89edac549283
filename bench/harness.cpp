/*
 * Starts programs as timed child processes, handles whole files and folder trees, and reduces
 * measurements to a median with extremes. Each run goes through run_child_to, and peak_rss_kb uses
 * the same path with the time program put in front of the command, then reads its report. A failed
 * fork, wait, copy, read or write ends the benchmark through bench_fail, so callers have no error
 * to test. A program that ends badly is reported in ProgramRun::status instead, for the caller to
 * judge.
 */
#include "bench/harness.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"

namespace fs = std::filesystem;

void bench_fail(const std::string& message) {
  fprintf(stderr, "bench: %s\n", message.c_str());
  exit(1);
}

ProgramRun run_child(const std::vector<std::string>& argv, const std::string& stdout_path) {
  return run_child_to(argv, Output::FILE, stdout_path);
}

const char* output_name(Output output) {
  switch (output) {
    case Output::NUL: return "/dev/null";
    case Output::FILE: return "a file";
    case Output::PIPE: return "a pipe";
  }
  return "?";
}

ProgramRun run_child_to(const std::vector<std::string>& argv, Output output, const std::string& file_path) {
  std::vector<char*> args;
  // The pointers borrow the strings of argv, which outlive the exec in the child. The list must
  // end with a null pointer for execv.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  if (output == Output::PIPE && pipe(pipe_fds) != 0) bench_fail(std::string("pipe: ") + strerror(errno));
  fflush(stdout);
  fflush(stderr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) bench_fail(std::string("fork: ") + strerror(errno));
  if (pid == 0) {
    int out = output == Output::PIPE ? pipe_fds[1]
              : output == Output::NUL ? open("/dev/null", O_WRONLY)
                                      : open(file_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    // Status 126 means the redirection failed and 127 below that the program could not be started.
    // _exit leaves without running the exit handlers and stdio buffers inherited from the parent.
    if (out < 0 || in < 0 || dup2(out, 1) < 0 || dup2(in, 0) < 0) _exit(126);
    close(out);
    close(in);
    if (output == Output::PIPE) close(pipe_fds[0]);
    execv(args[0], args.data());
    _exit(127);
  }
  if (output == Output::PIPE) {
    // The parent's copy of the write end has to go, or the read below would never see the end of
    // the pipe and the loop would hang.
    close(pipe_fds[1]);
    char block[1 << 16];
    while (true) {
      ssize_t got = read(pipe_fds[0], block, sizeof block);
      // The data is thrown away; reading only keeps the child from blocking on a full pipe.
      if (got > 0) continue;
      if (got < 0 && errno == EINTR) continue;
      break;
    }
    close(pipe_fds[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) bench_fail(std::string("waitpid: ") + strerror(errno));
  }
  auto end = std::chrono::steady_clock::now();
  ProgramRun run;
  run.seconds = std::chrono::duration<double>(end - start).count();
  // A child killed by SIGKILL, signal 9, gives 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

long peak_rss_kb(const std::string& time_path, const std::vector<std::string>& argv,
                 const std::string& stdout_path, const std::string& report_path, int expected_status) {
  std::vector<std::string> timed = {time_path, "-f", "%M", "-o", report_path};
  timed.insert(timed.end(), argv.begin(), argv.end());
  ProgramRun run = run_child(timed, stdout_path);
  // The time program hands on the exit status of the command it ran, so a command that is meant to
  // fail needs its own expected_status.
  if (run.status != expected_status) bench_fail("the run under " + time_path + " ended with status " + std::to_string(run.status));
  // GNU time writes "Command exited with non-zero status N" before the figure.
  Bytes report = read_bytes(report_path);
  std::string text(report.begin(), report.end());
  // The search starts before the final newline, so it finds the one that ends the line before. For
  // "5120\n" it starts at index 3, finds none and the figure is read from the start of the text.
  size_t last_line = text.find_last_of('\n', text.size() >= 2 ? text.size() - 2 : 0);
  long kb = atol(text.c_str() + (last_line == std::string::npos ? 0 : last_line + 1));
  if (kb <= 0) bench_fail(time_path + " reported no peak resident set in " + report_path);
  return kb;
}

void copy_tree(const std::string& src, const std::string& dst) {
  std::error_code error;
  // Removing dst first keeps files of an earlier run out of the copy. The parent is made because
  // fs::copy creates dst itself but not the folders above it.
  fs::remove_all(dst, error);
  fs::create_directories(fs::path(dst).parent_path(), error);
  fs::copy(src, dst, fs::copy_options::recursive, error);
  if (error) bench_fail("cannot copy " + src + " to " + dst + ": " + error.message());
}

std::string board_file(const std::string& dir, const std::string& tail) {
  return host_map_path((dir + "\\" + tail).c_str());
}

Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) bench_fail("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) bench_fail("cannot write " + path);
}

int64_t file_size(const std::string& path) {
  std::error_code error;
  uintmax_t size = fs::file_size(path, error);
  if (error) bench_fail("cannot stat " + path + ": " + error.message());
  return static_cast<int64_t>(size);
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t mid = values.size() / 2;
  // An even count takes the mean of the middle two: 1, 2, 3, 4 gives 2.5, while 1, 2, 9 gives 2.
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

Spread spread(const std::vector<double>& values) {
  Spread s;
  // No measurements give a Spread of zeros, since the minimum of an empty range must not be
  // dereferenced.
  if (values.empty()) return s;
  s.median = median(values);
  s.min = *std::min_element(values.begin(), values.end());
  s.max = *std::max_element(values.begin(), values.end());
  return s;
}
