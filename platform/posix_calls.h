// The host calls the POSIX layer makes, reached through one table of
// replaceable pointers so that a test can make any one of them fail (a full
// disk, an I/O error, a short write, a refused lock) and watch the retries and
// the write checks above it do their work. The entries are the bare calls:
// the layer itself makes an interrupted call again (EINTR), so an interruption
// put into the table is retried like one from the host.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

struct flock;
struct statvfs;
struct timespec;

struct HostCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*pread)(int fd, void* buffer, size_t length, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buffer, size_t length, off_t offset);
  int (*fstat)(int fd, struct stat* info);
  int (*stat)(const char* path, struct stat* info);
  int (*fcntl_lock)(int fd, int command, struct flock* lock);
  int (*futimens)(int fd, const struct timespec times[2]);
  int (*ftruncate)(int fd, off_t length);
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  int (*fsync)(int fd);
  int (*unlink)(const char* path);
  int (*statvfs)(const char* path, struct statvfs* info);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fchmod)(int fd, mode_t mode);
  int (*access)(const char* path, int mode);
};

extern HostCalls host_calls;

// The table as the layer starts with it, for tests that put it back.
extern const HostCalls host_calls_default;
