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
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "samples/files.h"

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
  int open_flags = 0;     // OPEN: only the opens with all these flags set count (O_TRUNC, O_CREAT);
                          // ACCESS: only the checks asking all these modes (W_OK, X_OK)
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
  // The file system of every path looked at has bytes free, as its statvfs says.
  static void free_space(int64_t bytes);

  // Calls made since the start (or the last zero_counts), struck ones included.
  static int count(HostCall call);
  static int calls();  // of every kind
  static std::vector<RecordedLock> locks;  // every lock and unlock request, in order
  static void zero_counts();

  // From now on every change the calls make to the files below folder is
  // written down, in order and with its bytes, at the end of the file log
  // (outside folder, so that a forked child's changes reach the test).
  static void trace_changes(const std::string& folder, const std::string& log);
};

// ---------------------------------------------------------------- power cuts
//
// What a power cut can leave, after a fault-injecting file system's manner:
// a file keeps the bytes it had at its last sync, and what was written to it
// since may be lost, torn or leave the new size with zeros; a name that its
// folder has not synced since it was created or removed may be undone. The
// toolkit's trace of changes is replayed onto the folder as it was; a struck
// sync never reaches the trace, so the model drops it as the disk may.

// One change the host made below the traced folder: a file created (empty), a
// write at offset, a new length (ftruncate, or an open that cut the file), a
// file's sync, a folder's sync (name is the folder, "" for the traced one), a
// removal, a last-write time set. Names are relative to the traced folder.
struct FileChange {
  enum Kind : uint8_t { CREATE, WRITE, RESIZE, SYNC, SYNC_FOLDER, REMOVE, TIMES } kind;
  std::string name = {};
  int64_t offset = 0;  // WRITE
  int64_t length = 0;  // RESIZE; TIMES: the last-write time in nanoseconds since 1970
  Bytes bytes = {};    // WRITE
};

std::vector<FileChange> read_changes(const std::string& log);

// The name (the last component of the path) of the file open at fd, or ""
// where the host cannot tell: for a stand-in host call that acts on one file
// of many.
std::string open_file_name(int fd);

// Every regular file below a folder, with its bytes, by relative name.
using FileTree = std::map<std::string, Bytes>;
// Last-write times in nanoseconds since 1970, by the same names.
using FileTimes = std::map<std::string, int64_t>;

struct CrashState {
  std::string what;  // how the state came about, for the test's trace
  FileTree files;
  // The time of each file that kept a time it was given (found, or set);
  // a file written since has the time of whoever lays the state out.
  FileTimes times;
};

class PowerCut {
 public:
  // The folder as it was before the first change: every file and name synced.
  PowerCut(const FileTree& start, const FileTimes& times);
  void apply(const FileChange& change);

  // As a kill leaves it: every change made, synced or not.
  FileTree now() const;
  // As the plainest power cut leaves it: every unsynced write and name lost.
  CrashState cut() const;
  // The states a power cut now allows, one per way in which it strikes the
  // files and names not synced (the kill's state first; no two alike): every
  // unsynced write and name lost; each file alone losing its unsynced writes,
  // left at its new size with zeros, or with its last write torn; each name
  // alone undone.
  std::vector<CrashState> states() const;
  // As many states again, drawn at random from seed: each file keeps any
  // subset of its unsynced writes (the last one kept torn or not), each
  // unsynced name stays or is undone.
  std::vector<CrashState> random_states(uint32_t seed, int count) const;

  // One name below the folder and the file behind it.
  struct File {
    bool exists = false;        // now
    bool name_synced = false;   // whether the name was there at its folder's last sync
    Bytes synced;               // the file's bytes at its last sync
    Bytes now;                  // every write made
    std::vector<FileChange> unsynced;  // WRITE and RESIZE since the last sync, in order
    static constexpr int64_t WRITTEN = -1;  // a time: that of a write
    int64_t time = WRITTEN;
    int64_t synced_time = WRITTEN;  // at the last sync
  };

  FileTimes times_now() const;

 private:
  std::map<std::string, File> files_;
};

// The times of the files below dir, as a PowerCut starts from them.
FileTimes file_times(const std::string& dir);
// Writes the state's files below dir (MWORK made where the state has none)
// and gives them the state's times.
void lay_out_crash_state(const CrashState& state, const std::string& dir);

// Replays changes[0, upto) onto start.
PowerCut power_cut_after(const FileTree& start, const FileTimes& times, const std::vector<FileChange>& changes,
                         size_t upto);
