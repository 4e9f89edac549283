// Watches the host layer's calls for the life of the object: counts them,
// records every lock and unlock asked for, and can make one chosen read or
// write fail, as a full disk or a failing drive would.
#pragma once

#include <cstdint>
#include <sys/types.h>
#include <vector>

struct RecordedLock {
  short type;        // F_RDLCK, F_WRLCK or F_UNLCK
  off_t start;
  off_t length;
  int pwrites_before;  // pwrite calls made before this request
};

struct HostCallRecorder {
  HostCallRecorder();   // installs the recording table
  ~HostCallRecorder();  // puts the layer's own table back
  HostCallRecorder(const HostCallRecorder&) = delete;
  HostCallRecorder& operator=(const HostCallRecorder&) = delete;

  static int calls;  // every call through the table
  static int opens;
  static int closes;
  static int preads;
  static int pwrites;
  static std::vector<RecordedLock> locks;
  // The pread / pwrite with this ordinal (1 for the first one counted) fails
  // with EIO / ENOSPC; 0 fails none.
  static int fail_pread_number;
  static int fail_pwrite_number;
};

inline bool operator==(const RecordedLock& a, const RecordedLock& b) {
  return a.type == b.type && a.start == b.start && a.length == b.length;
}
