/*
 * Puts recording functions into the host's call table. Each notes its request in a shared list and
 * hands it on to the default call, so the files are really opened and locked.
 */
#include <fcntl.h>

#include "platform/posix_calls.h"
#include "tests/support/conference_calls.h"
#include "tests/support/msgbase_fixture.h"

std::vector<LockRequest> lock_requests;
std::vector<std::string> opened_paths;

namespace {

int recording_lock(int fd, int command, struct flock* lock) {
  // Noted before the call is made, so a refused request is listed too.
  if (lock->l_type != F_UNLCK) lock_requests.push_back({lock->l_start, lock->l_len});
  return host_calls_default.fcntl_lock(fd, command, lock);
}

int recording_open(const char* path, int flags, mode_t mode) {
  opened_paths.push_back(path);
  return host_calls_default.open(path, flags, mode);
}

}  // namespace

void watch_conference_calls() {
  lock_requests.clear();
  opened_paths.clear();
  host_calls.fcntl_lock = recording_lock;
  host_calls.open = recording_open;
}

void stop_watching_conference_calls() { host_calls = host_calls_default; }
