// Another program on the same files: a forked child that holds a classic
// process-owned fcntl lock (as lockf takes them) on a byte range until told to
// let go, or until it exits.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

struct LockHolder {
  // Locks [start, start + length) of path (length 0: to the end and beyond),
  // exclusive or shared; returns once the lock is held. Throws when the child
  // cannot take it.
  // before_release, when given, runs in the child when it is told to let go,
  // while it still holds the lock, on the descriptor the lock was taken on:
  // another program appending its user under the lock, as a careful board does.
  LockHolder(const std::string& path, off_t start, off_t length, bool exclusive = true,
             const std::function<void(int fd)>& before_release = nullptr);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Lets go of the lock and waits until the child has gone. Safe to call twice.
  void release();

  pid_t child = -1;
  int release_fd = -1;
};

// 1 when another process could take an exclusive lock on the range now, 0 when
// something holds a conflicting lock (asked of a forked child, so the caller's
// own locks count as another process's).
bool range_is_free(const std::string& path, off_t start, off_t length);
