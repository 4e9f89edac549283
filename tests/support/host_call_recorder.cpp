/*
 * Replaces the host call table with wrappers that count each call and pass it on to the default
 * table, except for the one read or write chosen to fail. Counters, lock records and failure
 * ordinals are static because the table holds plain functions. Construction resets them, so a test
 * picks its failing call after creating the recorder.
 */
#include "tests/support/host_call_recorder.h"

#include <cerrno>
#include <fcntl.h>

#include "platform/posix_calls.h"

int HostCallRecorder::calls = 0;
int HostCallRecorder::opens = 0;
int HostCallRecorder::closes = 0;
int HostCallRecorder::preads = 0;
int HostCallRecorder::pwrites = 0;
std::vector<RecordedLock> HostCallRecorder::locks;
int HostCallRecorder::fail_pread_number = 0;
int HostCallRecorder::fail_pwrite_number = 0;

namespace {

typedef HostCallRecorder R;

int rec_open(const char* path, int flags, mode_t mode) {
  ++R::calls;
  ++R::opens;
  return host_calls_default.open(path, flags, mode);
}

int rec_close(int fd) {
  ++R::calls;
  ++R::closes;
  return host_calls_default.close(fd);
}

ssize_t rec_pread(int fd, void* buffer, size_t length, off_t offset) {
  ++R::calls;
  // The count is raised before the comparison, so ordinal 1 strikes the first read, and 0 never
  // matches because the count is then at least 1.
  if (++R::preads == R::fail_pread_number) {
    errno = EIO;
    return -1;
  }
  return host_calls_default.pread(fd, buffer, length, offset);
}

ssize_t rec_pwrite(int fd, const void* buffer, size_t length, off_t offset) {
  ++R::calls;
  // A write made to fail is counted too, so with ordinal 2 the second write fails and the third
  // goes through.
  if (++R::pwrites == R::fail_pwrite_number) {
    errno = ENOSPC;
    return -1;
  }
  return host_calls_default.pwrite(fd, buffer, length, offset);
}

int rec_fstat(int fd, struct stat* info) {
  ++R::calls;
  return host_calls_default.fstat(fd, info);
}

int rec_stat(const char* path, struct stat* info) {
  ++R::calls;
  return host_calls_default.stat(path, info);
}

int rec_fcntl_lock(int fd, int command, struct flock* lock) {
  ++R::calls;
  // Recorded before the host answers, so refused requests are listed as well.
  R::locks.push_back(RecordedLock{lock->l_type, lock->l_start, lock->l_len, R::pwrites});
  return host_calls_default.fcntl_lock(fd, command, lock);
}

int rec_futimens(int fd, const struct timespec times[2]) {
  ++R::calls;
  return host_calls_default.futimens(fd, times);
}

int rec_ftruncate(int fd, off_t length) {
  ++R::calls;
  return host_calls_default.ftruncate(fd, length);
}

DIR* rec_opendir(const char* path) {
  ++R::calls;
  return host_calls_default.opendir(path);
}

struct dirent* rec_readdir(DIR* dir) {
  ++R::calls;
  return host_calls_default.readdir(dir);
}

int rec_closedir(DIR* dir) {
  ++R::calls;
  return host_calls_default.closedir(dir);
}

}  // namespace

HostCallRecorder::HostCallRecorder() {
  calls = opens = closes = preads = pwrites = 0;
  fail_pread_number = fail_pwrite_number = 0;
  locks.clear();
  // Calls the table may gain later pass through unrecorded.
  host_calls = host_calls_default;
  host_calls.open = rec_open;
  host_calls.close = rec_close;
  host_calls.pread = rec_pread;
  host_calls.pwrite = rec_pwrite;
  host_calls.fstat = rec_fstat;
  host_calls.stat = rec_stat;
  host_calls.fcntl_lock = rec_fcntl_lock;
  host_calls.futimens = rec_futimens;
  host_calls.ftruncate = rec_ftruncate;
  host_calls.opendir = rec_opendir;
  host_calls.readdir = rec_readdir;
  host_calls.closedir = rec_closedir;
}

// Only the table is put back; the counters and locks keep their values until the next recorder is
// constructed.
HostCallRecorder::~HostCallRecorder() { host_calls = host_calls_default; }
