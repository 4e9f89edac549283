/*
 * Replaces the host layer's call table with wrappers that let a test count calls, make chosen ones
 * fail or act at a chosen moment, limit the disk space, and log the changes made below a folder. A
 * wrapper hands its call to through, which has judge count it and match it against the armed
 * faults, and then makes it with the table that install found. Wrappers that change files log the
 * change afterwards, and only if it succeeded. All state is global to the process and unlocked, so
 * one installation can exist at a time.
 */
#include "tests/support/host_faults.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/posix_calls.h"

std::vector<RecordedLock> HostFaults::locks;

namespace {

bool installed = false;
HostCalls below;  // the table the toolkit found, which makes the calls
// Calls made since the last zero_counts, indexed by HostCall; refused ones are included.
int counts[HOST_CALL_KINDS];

struct Armed {
  HostFault fault;
  int seen = 0;  // calls of its kind (on its file) since the arming
};
std::vector<Armed> armed;

bool budgeted = false;
// One allowance shared by the writes to all files, looked at only while budgeted is set.
size_t budget_left = 0;
int64_t free_bytes = -1;  // what statvfs says is free; -1: what the host says

std::string last_component(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Asks Linux which file a descriptor is open on. readlink adds no terminating zero, so the
// returned length bounds the text; a failure gives an empty string. For a file removed while open,
// Linux appends " (deleted)", so its name no longer matches a fault's.
std::string real_path_of(int fd) {
  char target[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

// The file a call is on, looked up only when a fault asks for it.
struct Target {
  const char* path = nullptr;
  int fd = -1;
  int flags = 0;  // an open's, or the modes an access check asks about

  // A path wins over a descriptor. With neither, as for readdir and closedir, the name is empty,
  // so a fault that names a file never strikes those calls.
  std::string file() const {
    if (path != nullptr) return last_component(path);
    return fd < 0 ? std::string() : last_component(real_path_of(fd));
  }
};

struct Verdict {
  int error = 0;
  bool torn = false;
  std::vector<std::function<void()>> after;
};

// Counts the call and tells what the armed faults do to it; the actions that
// come before it have run when this returns.
Verdict judge(HostCall call, const Target& target) {
  ++counts[static_cast<int>(call)];
  Verdict verdict;
  std::string file;
  bool file_known = false;
  for (Armed& a : armed) {
    const HostFault& f = a.fault;
    if (f.call != call) continue;
    // Every flag the fault asks for must be present. Zero asks for nothing and matches each call;
    // calls other than open and access carry no flags, so a fault with flags passes them by.
    if ((target.flags & f.open_flags) != f.open_flags) continue;
    if (!f.file.empty()) {
      // The name is looked up once per call and kept for the remaining faults.
      if (!file_known) file = target.file(), file_known = true;
      if (file != f.file) continue;
    }
    ++a.seen;
    // With nth 3 and times 2, the third and fourth matching calls are struck and the fifth goes
    // through. EVERY strikes from the nth on without end.
    if (a.seen < f.nth || (f.times != HostFault::EVERY && a.seen >= f.nth + f.times)) continue;
    // Runs while the loop still holds a reference into armed, so this action must not arm another
    // fault: the vector could move beneath it.
    if (f.before) f.before();
    if (f.after) verdict.after.push_back(f.after);
    // The first armed fault with an error decides which one is reported; later ones still count
    // the call and run their actions.
    if (verdict.error == 0) verdict.error = f.error;
    if (f.torn) verdict.torn = true;
  }
  return verdict;
}

// Whether the pwrite being made was struck torn.
bool tearing = false;

// Makes the call unless the verdict refuses it (a close is always made), runs
// the actions that follow it, and reports the verdict's error, if any.
template <typename Result, typename Make>
Result through(HostCall call, const Target& target, Result failed, Make make) {
  Verdict verdict = judge(call, target);
  // A close is made even when it is to report an error, so that the descriptor does not stay open.
  bool refused = verdict.error != 0 && call != HostCall::CLOSE;
  // Passed through a global because make takes no arguments. It is cleared before the following
  // actions run, so a write of theirs is not torn as well.
  tearing = verdict.torn;
  Result result = refused ? failed : make();
  tearing = false;
  // The actions may make calls of their own, so the errno of the real call is kept for the caller.
  int made_errno = errno;
  for (const std::function<void()>& action : verdict.after) action();
  if (verdict.error != 0) {
    errno = verdict.error;
    return failed;
  }
  errno = made_errno;
  return result;
}

// ------------------------------------------------------- the trace of changes
//
// Made with the host's own calls, never through the table: the trace is no
// part of what the test watches.

std::string traced_folder;  // its real path, ending in "/"; empty while nothing is traced
int trace_fd = -1;

// The real path of a host path whose last component may not exist (yet, or
// any more): the folder's real path and the last component.
std::string real_path_of(const char* path) {
  std::string p(path);
  size_t slash = p.find_last_of('/');
  // The folder of "NEW.DAT" is ".", of "/NEW.DAT" is "/", and of "a/NEW.DAT" is "a".
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
  char resolved[PATH_MAX];
  if (realpath(dir.c_str(), resolved) == nullptr) return std::string();
  std::string real(resolved);
  // A path ending in "/" or "/." names the folder itself.
  if (last.empty() || last == ".") return real;
  return real == "/" ? "/" + last : real + "/" + last;
}

// The name below the traced folder ("" for the folder itself), or nothing.
bool traced_name(const std::string& real, std::string* name) {
  if (traced_folder.empty() || real.empty()) return false;
  if (real + "/" == traced_folder) {
    *name = std::string();
    return true;
  }
  // The traced folder ends in "/", so tracing "/tmp/orv" does not take in "/tmp/orv2/USERS.DAT".
  if (real.compare(0, traced_folder.size(), traced_folder) != 0) return false;
  *name = real.substr(traced_folder.size());
  return true;
}

void put_raw(const void* data, size_t length) {
  const char* at = static_cast<const char*>(data);
  while (length > 0) {
    // A write may take only part of the data, so the loop goes on from where it stopped until all
    // of it is out.
    ssize_t put = ::write(trace_fd, at, length);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) abort();  // a trace with a hole would prove nothing
    at += put;
    length -= static_cast<size_t>(put);
  }
}

// One log record is the kind in one byte, the name's length and the name, the offset, the length,
// the number of bytes and the bytes. Numbers are in the host's own byte order and without padding,
// so a reader must take the same fields in the same order and widths.
void trace(const FileChange& change) {
  // Tracing happens after the traced call, whose errno the caller may still read.
  int saved_errno = errno;
  uint32_t name_length = static_cast<uint32_t>(change.name.size());
  uint32_t byte_count = static_cast<uint32_t>(change.bytes.size());
  put_raw(&change.kind, 1);
  put_raw(&name_length, sizeof name_length);
  put_raw(change.name.data(), name_length);
  put_raw(&change.offset, sizeof change.offset);
  put_raw(&change.length, sizeof change.length);
  put_raw(&byte_count, sizeof byte_count);
  put_raw(change.bytes.data(), byte_count);
  errno = saved_errno;
}

void trace_on_fd(int fd, FileChange change) {
  // Leaves early so that untraced runs do not pay for the path lookup.
  if (traced_folder.empty()) return;
  if (traced_name(real_path_of(fd), &change.name)) trace(change);
}

Target on_path(const char* path) { return Target{path, -1}; }
Target on_fd(int fd) { return Target{nullptr, fd}; }

int tk_open(const char* path, int flags, mode_t mode) {
  struct stat seen;
  // Looked at before the open, which may itself create or empty the file. The call goes straight
  // to the host, so it is neither counted nor struck.
  bool existed = lstat(path, &seen) == 0;
  // Emptying a file that is already empty changes nothing and is not logged.
  bool cut = existed && S_ISREG(seen.st_mode) && seen.st_size > 0;
  int fd = through(HostCall::OPEN, Target{path, -1, flags}, -1, [&] { return below.open(path, flags, mode); });
  std::string name;
  if (fd >= 0 && traced_name(real_path_of(fd), &name)) {
    // A new file opened with both O_CREAT and O_TRUNC is logged as created only.
    if ((flags & O_CREAT) != 0 && !existed) trace(FileChange{.kind = FileChange::CREATE, .name = name});
    else if ((flags & O_TRUNC) != 0 && cut) trace(FileChange{.kind = FileChange::RESIZE, .name = name, .length = 0});
  }
  return fd;
}

int tk_close(int fd) {
  return through(HostCall::CLOSE, on_fd(fd), -1, [&] { return below.close(fd); });
}

ssize_t tk_pread(int fd, void* buffer, size_t length, off_t offset) {
  return through(HostCall::PREAD, on_fd(fd), ssize_t{-1}, [&] { return below.pread(fd, buffer, length, offset); });
}

ssize_t tk_pwrite(int fd, const void* buffer, size_t length, off_t offset) {
  ssize_t put = through(HostCall::PWRITE, on_fd(fd), ssize_t{-1}, [&]() -> ssize_t {
    // A torn write puts down the first half and reports the short count: of 239 bytes, 119 are
    // written. A fault that also carries an error never gets here, as its call is refused.
    if (tearing) length /= 2;
    if (!budgeted) return below.pwrite(fd, buffer, length, offset);
    if (budget_left == 0) {
      errno = ENOSPC;
      return -1;
    }
    // With 100 bytes left, a write of 256 puts 100 and returns that; the next one fails with
    // ENOSPC, like a disk that has filled up.
    ssize_t put = below.pwrite(fd, buffer, length < budget_left ? length : budget_left, offset);
    if (put > 0) budget_left -= static_cast<size_t>(put);
    return put;
  });
  // Logs the bytes that reached the file, which may be fewer than the caller asked for.
  if (put > 0) {
    const uint8_t* from = static_cast<const uint8_t*>(buffer);
    trace_on_fd(fd, FileChange{.kind = FileChange::WRITE, .offset = offset, .bytes = Bytes(from, from + put)});
  }
  return put;
}

int tk_fstat(int fd, struct stat* info) {
  return through(HostCall::FSTAT, on_fd(fd), -1, [&] { return below.fstat(fd, info); });
}

int tk_stat(const char* path, struct stat* info) {
  return through(HostCall::STAT, on_path(path), -1, [&] { return below.stat(path, info); });
}

int tk_fcntl_lock(int fd, int command, struct flock* lock) {
  // Recorded before the faults are judged, so refused requests are in the list too.
  HostFaults::locks.push_back(
      RecordedLock{lock->l_type, lock->l_start, lock->l_len, counts[static_cast<int>(HostCall::PWRITE)]});
  // Unlocking is a kind of its own, so a fault armed on LOCK neither counts nor strikes the
  // release of a lock.
  HostCall call = lock->l_type == F_UNLCK ? HostCall::UNLOCK : HostCall::LOCK;
  return through(call, on_fd(fd), -1, [&] { return below.fcntl_lock(fd, command, lock); });
}

int tk_futimens(int fd, const struct timespec times[2]) {
  int result = through(HostCall::FUTIMENS, on_fd(fd), -1, [&] { return below.futimens(fd, times); });
  struct stat info;
  // The time is read back from the file because the argument may be null or ask for the current
  // time. It is logged in nanoseconds: 2 s and 5 ns become 2000000005.
  if (result == 0 && fstat(fd, &info) == 0)
    trace_on_fd(fd, FileChange{.kind = FileChange::TIMES,
                               .length = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec});
  return result;
}

int tk_ftruncate(int fd, off_t length) {
  int result = through(HostCall::FTRUNCATE, on_fd(fd), -1, [&] { return below.ftruncate(fd, length); });
  if (result == 0) trace_on_fd(fd, FileChange{.kind = FileChange::RESIZE, .length = length});
  return result;
}

DIR* tk_opendir(const char* path) {
  return through(HostCall::OPENDIR, on_path(path), static_cast<DIR*>(nullptr), [&] { return below.opendir(path); });
}

// Null means either the end of the folder or a failure, and only errno tells them apart; through
// passes on the real call's errno or sets the fault's.
struct dirent* tk_readdir(DIR* dir) {
  return through(HostCall::READDIR, Target{}, static_cast<struct dirent*>(nullptr),
                 [&] { return below.readdir(dir); });
}

int tk_closedir(DIR* dir) {
  return through(HostCall::CLOSEDIR, Target{}, -1, [&] { return below.closedir(dir); });
}

int tk_fsync(int fd) {
  int result = through(HostCall::FSYNC, on_fd(fd), -1, [&] { return below.fsync(fd); });
  struct stat info;
  if (result == 0 && fstat(fd, &info) == 0)
    trace_on_fd(fd, FileChange{.kind = S_ISDIR(info.st_mode) ? FileChange::SYNC_FOLDER : FileChange::SYNC});
  return result;
}

int tk_unlink(const char* path) {
  std::string real = real_path_of(path);
  int result = through(HostCall::UNLINK, on_path(path), -1, [&] { return below.unlink(path); });
  std::string name;
  if (result == 0 && traced_name(real, &name)) trace(FileChange{.kind = FileChange::REMOVE, .name = name});
  return result;
}

int tk_statvfs(const char* path, struct statvfs* info) {
  int result = through(HostCall::STATVFS, on_path(path), -1, [&] { return below.statvfs(path, info); });
  if (result == 0 && free_bytes >= 0) {
    // statvfs counts in blocks of f_frsize, so the figure is rounded down: 10000 bytes with blocks
    // of 4096 are reported as 2 blocks, or 8192 bytes.
    info->f_bavail = static_cast<fsblkcnt_t>(free_bytes / static_cast<int64_t>(info->f_frsize));
    info->f_bfree = info->f_bavail;
  }
  return result;
}

int tk_fchown(int fd, uid_t owner, gid_t group) {
  return through(HostCall::FCHOWN, on_fd(fd), -1, [&] { return below.fchown(fd, owner, group); });
}

int tk_fchmod(int fd, mode_t mode) {
  return through(HostCall::FCHMOD, on_fd(fd), -1, [&] { return below.fchmod(fd, mode); });
}

int tk_access(const char* path, int mode) {
  // The access mode travels as the flags, so a fault can pick out, say, only checks for W_OK.
  return through(HostCall::ACCESS, Target{path, -1, mode}, -1, [&] { return below.access(path, mode); });
}

// Filled in by position, so the order must be that of the members of HostCalls. Entries of the
// same signature, such as tk_close and tk_fsync, would still compile if swapped.
const HostCalls TOOLKIT_CALLS = {
    tk_open,      tk_close,   tk_pread,    tk_pwrite,      tk_fstat,
    tk_stat,      tk_fcntl_lock, tk_futimens, tk_ftruncate, tk_opendir,
    tk_readdir,   tk_closedir, tk_fsync,   tk_unlink,      tk_statvfs,
    tk_fchown,    tk_fchmod,  tk_access,
};

}  // namespace

std::string open_file_name(int fd) { return last_component(real_path_of(fd)); }

void HostFaults::install() {
  // A second installation would take the toolkit's own table as the one below, and each wrapper
  // would then call itself without end.
  if (installed) throw std::logic_error("one HostFaults at a time");
  installed = true;
  // Copied before the table is replaced, since the wrappers make the real calls through this copy
  // and the destructor puts it back.
  below = host_calls;
  host_calls = TOOLKIT_CALLS;
  armed.clear();
  budgeted = false;
  free_bytes = -1;
  zero_counts();
}

HostFaults::HostFaults() { install(); }

// The counts and the recorded locks are left as they are, so they can still be read after the
// object has gone.
HostFaults::~HostFaults() {
  host_calls = below;
  armed.clear();
  free_bytes = -1;
  traced_folder.clear();
  if (trace_fd >= 0) ::close(trace_fd);
  trace_fd = -1;
  budgeted = false;
  installed = false;
}

// The fault's own count starts at zero here, so nth is reckoned from the arming and not from the
// installation.
void HostFaults::arm(const HostFault& fault) { armed.push_back(Armed{fault, 0}); }

void HostFaults::fail(HostCall call, int nth, int error, int times) {
  arm(HostFault{.call = call, .nth = nth, .times = times, .error = error});
}

void HostFaults::fail_on(const std::string& file, HostCall call, int nth, int error, int times) {
  arm(HostFault{.call = call, .nth = nth, .times = times, .error = error, .file = file});
}

// The next calls of this kind, as many as times says, fail with EINTR and later ones go through,
// which shows whether the caller retries.
void HostFaults::interrupt(HostCall call, int times) { fail(call, 1, EINTR, times); }

void HostFaults::disk_budget(size_t bytes) {
  // Only bytes written from here on use up the budget; a budget of 0 makes the next non-refused
  // write fail.
  budgeted = true;
  budget_left = bytes;
}

void HostFaults::free_space(int64_t bytes) { free_bytes = bytes; }

int HostFaults::count(HostCall call) { return counts[static_cast<int>(call)]; }

int HostFaults::calls() {
  int all = 0;
  for (int n : counts) all += n;
  return all;
}

void HostFaults::trace_changes(const std::string& folder, const std::string& log) {
  char resolved[PATH_MAX];
  if (realpath(folder.c_str(), resolved) == nullptr) throw std::runtime_error("no folder to trace: " + folder);
  if (trace_fd >= 0) ::close(trace_fd);
  // Appending keeps the records already in the log, and O_CLOEXEC keeps the descriptor out of
  // programs the process starts.
  trace_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (trace_fd < 0) throw std::runtime_error("cannot write the trace " + log);
  // Set after the log is open, because a folder name here is what switches the tracing on.
  traced_folder = std::string(resolved) + "/";
}

// The armed faults keep their own counts, so clearing these does not shift which call a fault
// strikes.
void HostFaults::zero_counts() {
  for (int& n : counts) n = 0;
  locks.clear();
}
