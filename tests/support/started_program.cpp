/*
 * Forks a program with its two output streams on pipes and leaves it running while the test acts
 * on it. finish() drains both pipes before it reaps the child and sets status; until then status
 * is negative, which tells the destructor to kill and collect the child.
 */
#include "tests/support/started_program.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

StartedProgram::StartedProgram(const std::string& program, const std::vector<std::string>& args,
                               const std::function<void()>& in_child) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  // Text still buffered at the fork would be copied into the child, where a flush in in_child
  // could print it again.
  fflush(stdout);
  fflush(stderr);
  pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, 0);
    if (in_child) in_child();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // While the parent held a write end, finish() would never see that stream end.
  close(out[1]);
  close(err[1]);
  output_fd = out[0];
  errors_fd = err[0];
}

StartedProgram::~StartedProgram() {
  if (status < 0 && pid > 0) {
    kill(pid, SIGKILL);
    finish();
  }
}

void StartedProgram::signal(int signal_number) { kill(pid, signal_number); }

int StartedProgram::finish() {
  if (status >= 0) return status;
  struct pollfd fds[2] = {{output_fd, POLLIN, 0}, {errors_fd, POLLIN, 0}};
  std::string* texts[2] = {&output, &errors};
  int open_streams = 2;
  // Both streams are read as they fill: draining one first could leave the child blocked on the
  // other's full pipe.
  while (open_streams > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        texts[i]->append(chunk, static_cast<size_t>(got));
        continue;
      }
      close(fds[i].fd);
      // poll passes over a negative descriptor, so the ended stream no longer wakes the loop.
      fds[i].fd = -1;
      --open_streams;
    }
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  // A child ended by SIGKILL (9) gives 137; either way status is no longer negative, so a second
  // finish() returns at once.
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return status;
}

bool wait_until(const std::function<bool()>& condition, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

long long file_length(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}
