/*
 * Forks a second process because fcntl locks belong to a process and never conflict with its own.
 * The child reports over one pipe whether it got the lock, then waits on the other until the
 * parent closes its end; its exit drops the lock. The range probe answers through its child's exit
 * status instead.
 */
#include "tests/support/lock_holder.h"

#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool lock_in_child(int fd, off_t start, off_t length, short type) {
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  // F_SETLK fails at once on a conflict instead of waiting for the holder.
  return fcntl(fd, F_SETLK, &lock) == 0;
}

}  // namespace

LockHolder::LockHolder(const std::string& path, off_t start, off_t length, bool exclusive,
                       const std::function<void(int fd)>& before_release) {
  int ready[2];
  int go[2];
  // Close-on-exec: a program the test starts meanwhile must not keep the
  // release pipe open, or the lock would outlive release().
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(ready[0]);
    close(go[1]);
    int fd = open(path.c_str(), exclusive ? O_RDWR : O_RDONLY);
    char answer = (fd >= 0 && lock_in_child(fd, start, length, exclusive ? F_WRLCK : F_RDLCK)) ? 'L' : 'F';
    if (write(ready[1], &answer, 1) != 1) _exit(2);
    char ignored;
    // Nothing is ever written to this pipe: the closed end gives 0 and ends the loop, while an
    // interrupted read gives -1 and is repeated.
    while (read(go[0], &ignored, 1) < 0) {
    }
    if (before_release) before_release(fd);
    _exit(0);
  }
  close(ready[1]);
  close(go[0]);
  release_fd = go[1];
  char answer = 0;
  ssize_t got = read(ready[0], &answer, 1);
  close(ready[0]);
  if (got != 1 || answer != 'L') {
    // The destructor does not run when the constructor throws, so the child must be reaped here.
    release();
    throw std::runtime_error("the second process could not lock " + path);
  }
}

void LockHolder::release() {
  if (release_fd >= 0) {
    close(release_fd);  // the child's read ends
    release_fd = -1;
  }
  if (child > 0) {
    int status;
    waitpid(child, &status, 0);
    child = -1;
  }
}

LockHolder::~LockHolder() { release(); }

bool range_is_free(const std::string& path, off_t start, off_t length) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(path.c_str(), O_RDWR);
    _exit(fd >= 0 && lock_in_child(fd, start, length, F_WRLCK) ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A file that cannot be opened also counts as not free.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
