// A small tmpfs, mounted for one test and gone with it: a real disk that
// fills up. Where the tests may not mount one, mounted is false and error
// says why.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/mount.h>

#include "tests/support/scratch.h"

struct SmallFileSystem {
  ScratchDir mount_point;
  bool mounted = false;
  std::string error;
  explicit SmallFileSystem(const char* size = "size=64k") {
    mounted = mount("tmpfs", mount_point.path.c_str(), "tmpfs", 0, size) == 0;
    if (!mounted) error = strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted) umount2(mount_point.path.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
};
