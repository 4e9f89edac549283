// Scratch helpers on a POSIX host: mkdtemp, stat and utimensat for the files'
// times, and fork/exec with a pipe for a program's output.
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/forked_child.h"
#include "tests/support/scratch.h"
#include "tests/support/scratch_host.h"

std::string make_scratch_directory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "brelmoxa-test-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return name.data();
}

int64_t last_write_ns(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

void set_last_write(const std::string& path, int64_t seconds) {
  const struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("cannot age " + path);
}

namespace {

// Standard error goes to a file of its own rather than a second pipe, so that
// reading the output never waits on a full pipe of errors.
std::string read_all(FILE* file) {
  std::string text;
  rewind(file);
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  return text;
}

}  // namespace

ProgramResult run_in_forked_child(const std::function<int()>& body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  FILE* errors = tmpfile();
  if (errors == nullptr) throw std::runtime_error("tmpfile failed");
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(fileno(errors), 2);
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    FILE* null_in = freopen("/dev/null", "r", stdin);
    (void)null_in;
    int status = body();
    fflush(stdout);
    _exit(status);
  }
  close(pipe_fds[1]);
  std::string output;
  char chunk[4096];
  ssize_t got;
  while ((got = read(pipe_fds[0], chunk, sizeof chunk)) > 0) output.append(chunk, static_cast<size_t>(got));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::string error_text = read_all(errors);
  fclose(errors);
  fwrite(error_text.data(), 1, error_text.size(), stderr);
  return ProgramResult{code, output, error_text};
}

namespace {

// A copy of program in a scratch folder every user may enter, made once for
// the test process. A test run as root that gives up root before the program
// starts could not reach a build tree below a folder only root may enter (a
// clone in root's home folder, or in a mktemp -d folder).
// Removed when the test process ends, not when a forked child of it does.
struct CopiesFolder {
  std::string path = make_scratch_directory();
  pid_t owner = getpid();
  ~CopiesFolder() {
    std::error_code ignored;
    if (getpid() == owner) std::filesystem::remove_all(path, ignored);
  }
};

std::string copy_every_user_may_run(const std::string& program) {
  static CopiesFolder folder;
  static std::map<std::string, std::string> copies;
  auto found = copies.find(program);
  if (found != copies.end()) return found->second;
  namespace fs = std::filesystem;
  fs::permissions(folder.path, static_cast<fs::perms>(0755));
  std::string copy = folder.path + "/" + std::to_string(copies.size()) + "-" + fs::path(program).filename().string();
  fs::copy_file(program, copy);
  fs::permissions(copy, static_cast<fs::perms>(0755));
  return copies[program] = copy;
}

}  // namespace

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, const std::function<void()>& in_child) {
  bool as_root = geteuid() == 0;
  std::string reachable = as_root && in_child ? copy_every_user_may_run(program) : program;
  return run_in_forked_child([&] {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) return 126;
    if (in_child) in_child();
    // The program keeps the name it was given, whichever copy runs.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv((as_root && geteuid() != 0 ? reachable : program).c_str(), argv.data());
    return 127;
  });
}
