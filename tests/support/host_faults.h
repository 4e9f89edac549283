// Host faults on cue, through the POSIX host layer's table of calls
// (platform/posix_calls.h): the one toolkit of every test that makes the host
// refuse, interrupt or fill up at a chosen call, runs another program's step
// inside one, or counts what the layer asked of the host.
//
// While a HostFaults lives, every call of the table goes through it: counted,
// locks recorded, struck where a fault was armed, and then made through the
// table that was in place before (the host's own, or another watcher's). Its
// end puts that table back, however the test left host_calls. One lives at a
// time.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// The calls as the toolkit tells them apart. A lock request is LOCK when it
// takes a lock (shared or exclusive) and UNLOCK when it releases one.
enum class HostCall {
  OPEN, CLOSE, PREAD, PWRITE, FSTAT, STAT, LOCK, UNLOCK, FUTIMENS, FTRUNCATE,
  OPENDIR, READDIR, CLOSEDIR, FSYNC, UNLINK, STATVFS, FCHOWN, FCHMOD, ACCESS,
};
constexpr int HOST_CALL_KINDS = static_cast<int>(HostCall::ACCESS) + 1;

struct RecordedLock {
  short type;          // F_RDLCK, F_WRLCK or F_UNLCK
  off_t start;
  off_t length;
  int pwrites_before;  // pwrite calls made before this request
};

inline bool operator==(const RecordedLock& a, const RecordedLock& b) {
  return a.type == b.type && a.start == b.start && a.length == b.length;
}

// One armed fault. Calls of its kind are numbered from 1 as they come after
// the arming (only those on file, when it is set); the nth and the times - 1
// after it are struck. A struck call runs before, fails with error without
// reaching the host, and runs after; a close is made first and then reported
// failed, as a close that lost written data is. With error 0 a struck call is
// made as usual, between its actions; a torn pwrite (error 0) writes the first
// half of its bytes only, as a write cut short by a crash, and reports that.
struct HostFault {
  static constexpr int EVERY = -1;  // times: every call from the nth on

  HostCall call;
  int nth = 1;
  int times = 1;
  int error = 0;
  bool torn = false;      // PWRITE: the struck call writes half its bytes
  std::string file = {};  // the last component of the host path, or the file behind the descriptor
  int open_flags = 0;     // OPEN: only the opens with all these flags set count (O_TRUNC, O_CREAT)
  std::function<void()> before = nullptr;
  std::function<void()> after = nullptr;
};

class HostFaults {
 public:
  HostFaults();   // every counter at 0, nothing armed
  ~HostFaults();  // the table found at the start back; nothing armed
  HostFaults(const HostFaults&) = delete;
  HostFaults& operator=(const HostFaults&) = delete;

  // For a forked child that keeps the toolkit until it exits.
  static void install();

  static void arm(const HostFault& fault);
  // The nth call of call from now on (and times - 1 more) fails with error.
  static void fail(HostCall call, int nth, int error, int times = 1);
  // The same, counting only the calls on the named file.
  static void fail_on(const std::string& file, HostCall call, int nth, int error, int times = 1);
  // The next times calls of call are interrupted by a signal (EINTR).
  static void interrupt(HostCall call, int times);
  // A disk with bytes of room left: writes take what still fits, then every
  // write fails with ENOSPC.
  static void disk_budget(size_t bytes);

  // Calls made since the start (or the last zero_counts), struck ones included.
  static int count(HostCall call);
  static int calls();  // of every kind
  static std::vector<RecordedLock> locks;  // every lock and unlock request, in order
  static void zero_counts();
};
