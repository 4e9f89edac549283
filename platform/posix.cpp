// POSIX implementation of the host layer.
//
// Streams are stdio streams whose reads, writes and seeks come back into this
// file (fopencookie), so every transfer passes through host_calls and a test can
// fail any one of them. Each stream keeps its own file offset and transfers with
// pread/pwrite at it: a seek costs no system call, and nothing but this layer
// moves the offset.
//
// Locks are open-file-description locks (F_OFD_SETLK) where the kernel has them.
// Classic process-owned fcntl locks are dropped when the process closes *any*
// descriptor of the file, which would silently release a record lock when some
// other part of the program closes its own stream on the same file; OFD locks
// belong to the open file, as a DOS handle's locks do. Both kinds conflict with
// each other, so other programs using plain fcntl locks (lockf) see ours.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <malloc.h>
#include <sys/statvfs.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/posix_calls.h"

// Every transfer must pass through host_calls, or the tests could not fail
// it: the streams are built with glibc's fopencookie.
#if !defined(__GLIBC__)
#error "the POSIX host layer needs glibc (fopencookie)"
#endif

namespace {

// The table holds the bare calls; interrupted calls are retried where the layer
// makes them (see again_if_interrupted), so that an interruption a test puts
// into the table is handled exactly like one from the host.
int open_plain(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t pread_plain(int fd, void* buffer, size_t length, off_t offset) {
  return ::pread(fd, buffer, length, offset);
}
ssize_t pwrite_plain(int fd, const void* buffer, size_t length, off_t offset) {
  return ::pwrite(fd, buffer, length, offset);
}
int fstat_plain(int fd, struct stat* info) { return ::fstat(fd, info); }
int stat_plain(const char* path, struct stat* info) { return ::stat(path, info); }
int fcntl_lock_plain(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }
int futimens_plain(int fd, const struct timespec times[2]) { return ::futimens(fd, times); }
int ftruncate_plain(int fd, off_t length) { return ::ftruncate(fd, length); }
int close_plain(int fd) { return ::close(fd); }
int fsync_plain(int fd) { return ::fsync(fd); }
int unlink_plain(const char* path) { return ::unlink(path); }
int statvfs_plain(const char* path, struct statvfs* info) { return ::statvfs(path, info); }
int fchown_plain(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
int fchmod_plain(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int access_plain(const char* path, int mode) { return ::access(path, mode); }

}  // namespace

const HostCalls host_calls_default = {
    open_plain,       close_plain,     pread_plain,     pwrite_plain,
    fstat_plain,      stat_plain,      fcntl_lock_plain, futimens_plain,
    ftruncate_plain,  ::opendir,       ::readdir,       ::closedir,
    fsync_plain,      unlink_plain,    statvfs_plain,   fchown_plain,
    fchmod_plain,     access_plain,
};

HostCalls host_calls = host_calls_default;

void host_sleep_ms(unsigned milliseconds) {
  struct timespec left;
  left.tv_sec = milliseconds / 1000;
  left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void (*host_pause)(unsigned milliseconds) = host_sleep_ms;

uint64_t host_monotonic_ms() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

uint64_t (*host_clock_ms)() = host_monotonic_ms;

namespace {

// Every call but close is made again when a signal interrupts it. close is
// not: after EINTR the descriptor is already gone on Linux, and a second close
// could hit a descriptor that another open has just been given.
template <typename Call>
auto again_if_interrupted(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

int host_fstat(int fd, struct stat* info) {
  return again_if_interrupted([&] { return host_calls.fstat(fd, info); });
}

int host_stat(const char* path, struct stat* info) {
  return again_if_interrupted([&] { return host_calls.stat(path, info); });
}

}  // namespace

int host_sharing_available() { return 1; }

// ---------------------------------------------------------------- DOS paths

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool equal_ignoring_case(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a);
    unsigned char y = static_cast<unsigned char>(*b);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
    if (x == 0) return true;
  }
}

// The entry of directory dir whose name matches name ignoring case, the first in
// byte order when several do; empty when none does or dir cannot be read.
std::string find_ignoring_case(const std::string& dir, const std::string& name) {
  DIR* handle = host_calls.opendir(dir.empty() ? "." : dir.c_str());
  if (handle == nullptr) return std::string();
  std::string best;
  while (struct dirent* entry = host_calls.readdir(handle)) {
    if (!equal_ignoring_case(entry->d_name, name.c_str())) continue;
    if (best.empty() || std::strcmp(entry->d_name, best.c_str()) < 0) best = entry->d_name;
  }
  host_calls.closedir(handle);
  return best;
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

std::string host_map_path(const char* dos_path) {
  std::string resolved = is_separator(dos_path[0]) ? "/" : "";
  bool searching = true;  // once a component is missing, nothing below it exists
  const char* p = dos_path;
  while (*p != 0) {
    while (is_separator(*p)) ++p;
    const char* start = p;
    while (*p != 0 && !is_separator(*p)) ++p;
    if (p == start) break;
    std::string name(start, p);
    std::string exact = join(resolved, name);
    struct stat info;
    if (!searching || name == "." || name == ".." || host_stat(exact.c_str(), &info) == 0) {
      resolved = exact;
      continue;
    }
    std::string match = find_ignoring_case(resolved, name);
    if (match.empty()) {
      searching = false;
      resolved = exact;
    } else {
      resolved = join(resolved, match);
    }
  }
  return resolved;
}

// ---------------------------------------------------------------- streams

namespace {

struct HostStream {
  int fd;
  off_t position;
  bool writable;
  FILE* file;
  uint64_t serial;
  std::string name;  // the DOS path's last component, as formed
};

uint64_t next_serial() {
  static uint64_t last = 0;
  return ++last;
}

// Every stream the layer opened and has not yet seen closed. A program has a
// handful open at a time, so a plain list serves. The list is never destroyed:
// exit-time handlers close streams through it whenever they were registered,
// and a stream still open at exit stays reachable from here.
std::vector<HostStream*>& open_streams() {
  static std::vector<HostStream*>* streams = new std::vector<HostStream*>;
  return *streams;
}

HostStream* find_stream(FILE* file) {
  for (HostStream* s : open_streams())
    if (s->file == file) return s;
  return nullptr;
}

// The descriptor behind a stream, whether this layer opened it or not.
int stream_fd(FILE* file) {
  if (file == nullptr) return -1;
  if (HostStream* s = find_stream(file)) return s->fd;
  return fileno(file);
}

bool writable_stream(FILE* file) {
  if (HostStream* s = find_stream(file)) return s->writable;
  int fd = stream_fd(file);
  int flags = fd < 0 ? -1 : ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// Partial transfers are carried on until the whole request has moved, the file
// ends, or the host reports an error; what had moved before an error is kept.
ssize_t cookie_read(void* cookie, char* buffer, size_t length) {
  HostStream* s = static_cast<HostStream*>(cookie);
  size_t done = 0;
  while (done < length) {
    ssize_t got = again_if_interrupted(
        [&] { return host_calls.pread(s->fd, buffer + done, length - done, s->position); });
    if (got < 0) {
      if (done == 0) return -1;
      break;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
    s->position += got;
  }
  return static_cast<ssize_t>(done);
}

ssize_t cookie_write(void* cookie, const char* buffer, size_t length) {
  HostStream* s = static_cast<HostStream*>(cookie);
  size_t done = 0;
  while (done < length) {
    ssize_t put = again_if_interrupted(
        [&] { return host_calls.pwrite(s->fd, buffer + done, length - done, s->position); });
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      break;
    }
    done += static_cast<size_t>(put);
    s->position += put;
  }
  // stdio takes a count below length as the stream's error.
  return static_cast<ssize_t>(done);
}

int cookie_seek(void* cookie, off64_t* offset, int whence) {
  HostStream* s = static_cast<HostStream*>(cookie);
  off64_t base = 0;
  if (whence == SEEK_CUR) {
    base = s->position;
  } else if (whence == SEEK_END) {
    struct stat info;
    if (host_fstat(s->fd, &info) != 0) return -1;
    base = info.st_size;
  } else if (whence != SEEK_SET) {
    errno = EINVAL;
    return -1;
  }
  off64_t target = base + *offset;
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  s->position = target;
  *offset = target;
  return 0;
}

void forget_stream(HostStream* s) {
  std::vector<HostStream*>& streams = open_streams();
  for (size_t i = 0; i < streams.size(); ++i) {
    if (streams[i] == s) {
      streams.erase(streams.begin() + static_cast<long>(i));
      break;
    }
  }
}

int cookie_close(void* cookie) {
  HostStream* s = static_cast<HostStream*>(cookie);
  int result = host_calls.close(s->fd);
  forget_stream(s);
  delete s;
  return result;
}

FILE* wrap_descriptor(int fd, bool writable, const char* mode, const std::string& name) {
  HostStream* s = new HostStream{fd, 0, writable, nullptr, next_serial(), name};
  cookie_io_functions_t functions = {cookie_read, cookie_write, cookie_seek, cookie_close};
  FILE* file = fopencookie(s, mode, functions);
  if (file == nullptr) {
    int saved = errno;
    host_calls.close(fd);
    delete s;
    errno = saved == ENOENT ? ENOMEM : saved;
    return nullptr;
  }
  s->file = file;
  open_streams().push_back(s);
  return file;
}


bool open_flags(const char* mode, int* flags, bool* writable) {
  std::string m;
  for (const char* p = mode; *p != 0; ++p)
    if (*p != 'b') m += *p;
  if (m == "r") *flags = O_RDONLY;
  else if (m == "w") *flags = O_WRONLY | O_CREAT | O_TRUNC;
  else if (m == "r+") *flags = O_RDWR;
  else if (m == "w+") *flags = O_RDWR | O_CREAT | O_TRUNC;
  else if (m == "wx") *flags = O_WRONLY | O_CREAT | O_EXCL;
  else if (m == "w+x") *flags = O_RDWR | O_CREAT | O_EXCL;
  else return false;
  *writable = m != "r";
  return true;
}

// The stdio mode a host mode stands for: stdio knows no "x" of its own here,
// and the descriptor was created by this layer anyway.
std::string stdio_mode(const char* mode) {
  std::string m;
  for (const char* p = mode; *p != 0; ++p)
    if (*p != 'x') m += *p;
  return m;
}

}  // namespace

namespace {

// ---- why an open failed, in the operator's words

thread_local std::string last_open_failure;
thread_local std::string last_open_reason;

void set_open_failure(const std::string& path, const std::string& reason) {
  last_open_failure = (path.empty() ? "(empty name)" : path) + ": " + reason;
  last_open_reason = reason;
}

const char* kind_of_file(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

std::string open_reason(int error, const std::string& path) {
  switch (error) {
    case ENOENT: return "no such file or directory";
    case ENOTDIR: return "a folder on the path does not exist or is a file";
    case EACCES:
    case EPERM: return "permission denied";
    case EROFS: return "read-only file system";
    case EISDIR: return "a directory, not a file";
    case ELOOP: return "a loop of symbolic links";
    case ENAMETOOLONG: return "name too long";
    case EBUSY:
    case ETXTBSY: return "busy";
    case EAGAIN: return "busy for the moment";
    case ENFILE: return "too many open files on the system";
    case EMFILE: return "too many open files in this program";
    case ENOSPC: return "no space left on the device";
    case ENXIO: {
      struct stat info;
      if (host_stat(path.c_str(), &info) == 0)
        return std::string("not a regular file (") + kind_of_file(info.st_mode) + ")";
      return "not a regular file";
    }
    default: return std::strerror(error);
  }
}

void note_open_failure(const std::string& path, int error) { set_open_failure(path, open_reason(error, path)); }

// Whether the last component of path is a symbolic link, asked of the link
// itself (an open that does not follow it), so that a refused link is told
// from a loop of links in a folder on the way.
bool last_component_is_link(const std::string& path) {
#if defined(O_PATH)
  int fd = again_if_interrupted(
      [&] { return host_calls.open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0); });
  if (fd < 0) return false;
  struct stat info;
  bool link = host_fstat(fd, &info) == 0 && S_ISLNK(info.st_mode);
  host_calls.close(fd);
  return link;
#else
  (void)path;
  return true;  // without O_NOFOLLOW's own answer, a refused open is taken for the link
#endif
}

// ---- the creation model

struct CreationModel {
  bool set;
  uid_t owner;
  gid_t group;
  mode_t permissions;
};

CreationModel creation_model = {false, 0, 0, 0};

// A model the host refuses (another owner without the privilege to give it,
// say) leaves the file at the host's default: the open itself has succeeded.
void apply_creation_model(int fd) {
  if (!creation_model.set) return;
  int saved = errno;
  again_if_interrupted([&] { return host_calls.fchown(fd, creation_model.owner, creation_model.group); });
  again_if_interrupted([&] { return host_calls.fchmod(fd, creation_model.permissions); });
  errno = saved;
}

std::string last_component(const char* dos_path) {
  const char* name = dos_path;
  for (const char* p = dos_path; *p != 0; ++p)
    if (is_separator(*p)) name = p + 1;
  return name;
}

int open_descriptor(const std::string& path, int flags) {
  // Non-blocking for the open alone: a FIFO's open would otherwise wait for a
  // writer or a reader that may never come.
  return again_if_interrupted(
      [&] { return host_calls.open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666); });
}

// Opens path with flags; *created tells whether this open made the file. An
// open that may create first tries the file that is there, so that a file
// made here is told from one that some other program made meanwhile.
int open_telling_creation(const std::string& path, int flags, bool* created) {
  *created = false;
  if ((flags & O_CREAT) == 0) return open_descriptor(path, flags);
  if ((flags & O_EXCL) != 0) {
    int fd = open_descriptor(path, flags);
    *created = fd >= 0;
    return fd;
  }
  for (int round = 0; round < 8; ++round) {
    int fd = open_descriptor(path, flags & ~O_CREAT);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = open_descriptor(path, (flags & ~O_TRUNC) | O_EXCL);
    if (fd >= 0) {
      *created = true;
      return fd;
    }
    if (errno != EEXIST) return fd;
    // Made by someone else between the two opens: open that one.
  }
  return open_descriptor(path, flags);
}

}  // namespace

FILE* host_open(const char* dos_path, const char* mode, int share_mode) {
  (void)share_mode;  // a POSIX host has no share modes: other programs meet our locks instead
  int flags = 0;
  bool writable = false;
  if (dos_path == nullptr || mode == nullptr || !open_flags(mode, &flags, &writable)) {
    last_open_failure = "invalid open request";
    last_open_reason = last_open_failure;
    errno = EINVAL;
    return nullptr;
  }
  bool no_links = (share_mode & SHARE_NO_LINKS) != 0;
  // Emptied only once the file is seen to have no other name: the open's own
  // cut would reach the other name's file before any check could.
  bool empty_it = no_links && (flags & O_TRUNC) != 0;
  if (no_links) flags = (flags & ~O_TRUNC) | O_NOFOLLOW;
  std::string path = host_map_path(dos_path);
  bool created = false;
  int fd = open_telling_creation(path, flags, &created);
  if (fd < 0) {
    if (no_links && errno == ELOOP && last_component_is_link(path)) {
      set_open_failure(path, "a symbolic link, refused");
      errno = ELOOP;
      return nullptr;
    }
    note_open_failure(path, errno);
    // A missing directory on the way is as missing as the file itself, and a
    // name longer than the host allows can never come to exist: waiting on
    // either as if it were busy would only hold the operator up.
    if (errno == ENOTDIR || errno == ENAMETOOLONG) errno = ENOENT;
    // ENOENT from an empty name is still "does not exist".
    return nullptr;
  }
  struct stat info;
  if (host_fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    int error = errno;
    if (host_fstat(fd, &info) == 0) {
      error = S_ISDIR(info.st_mode) ? EISDIR : ENXIO;
      set_open_failure(path, S_ISDIR(info.st_mode) ? std::string("a directory, not a file")
                                                   : std::string("not a regular file (") + kind_of_file(info.st_mode) + ")");
    } else {
      note_open_failure(path, error);
    }
    host_calls.close(fd);
    errno = error;
    return nullptr;
  }
  if (no_links && info.st_nlink > 1) {
    set_open_failure(path, "has " + std::to_string(info.st_nlink) + " names (a hard link), refused");
    host_calls.close(fd);
    errno = EMLINK;
    return nullptr;
  }
  if (empty_it && info.st_size != 0 &&
      again_if_interrupted([&] { return host_calls.ftruncate(fd, 0); }) != 0) {
    int error = errno;
    note_open_failure(path, error);
    host_calls.close(fd);
    errno = error;
    return nullptr;
  }
  int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  if (created) apply_creation_model(fd);
  return wrap_descriptor(fd, writable, stdio_mode(mode).c_str(), last_component(dos_path));
}

// Too many open files is not a file that is busy: no wait mends it in time,
// and a run that waited would hold the board for minutes before it failed.
int host_open_busy(int error) { return error == EBUSY || error == ETXTBSY || error == EAGAIN; }

std::string host_open_failure() { return last_open_failure; }

std::string host_open_failure_reason() { return last_open_reason; }
std::string host_reason(int error) {
  std::string reason = open_reason(error, std::string());
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' && (reason.size() < 2 || reason[1] > 'Z'))
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return reason;
}

std::string host_stream_name(FILE* stream) {
  HostStream* s = find_stream(stream);
  return s == nullptr ? std::string() : s->name;
}

int host_take_creation_model(const char* dos_path) {
  if (dos_path == nullptr) return 0;
  std::string path = host_map_path(dos_path);
  struct stat info;
  if (host_stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  creation_model = CreationModel{true, info.st_uid, info.st_gid, static_cast<mode_t>(info.st_mode & 0777)};
  return 1;
}

void host_drop_creation_model() { creation_model = CreationModel{false, 0, 0, 0}; }

int host_is_terminal(FILE* stream) {
  int fd = stream == nullptr ? -1 : fileno(stream);
  return fd >= 0 && isatty(fd) ? 1 : 0;
}

std::string host_absolute_path(const char* dos_path) {
  std::string path = host_map_path(dos_path);
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> folder(4096);
  while (getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) return path;
    folder.resize(folder.size() * 2);
  }
  return std::string(folder.data()) + "/" + path;
}

void host_write_to_standard_error(const char* text, size_t length) {
  while (length > 0) {
    ssize_t written = write(2, text, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

int host_same_output(FILE* one, FILE* other) {
  if (host_is_terminal(one) && host_is_terminal(other)) return 1;
  int fd_one = one == nullptr ? -1 : fileno(one);
  int fd_other = other == nullptr ? -1 : fileno(other);
  struct stat info_one;
  struct stat info_other;
  if (fd_one < 0 || fd_other < 0 || fstat(fd_one, &info_one) != 0 || fstat(fd_other, &info_other) != 0) return 0;
  return info_one.st_dev == info_other.st_dev && info_one.st_ino == info_other.st_ino ? 1 : 0;
}

int host_seek(FILE* stream, int64_t offset) {
  if (stream == nullptr || offset < 0) {
    errno = EINVAL;
    return -1;
  }
  HostStream* s = find_stream(stream);
  if (s != nullptr) {
    // The flush writes out pending bytes and gives back unread read-ahead,
    // leaving the buffer empty; the next transfer then starts at the offset.
    if (fflush(stream) != 0) return -1;
    clearerr(stream);  // an end seen before is no end at the new offset
    s->position = static_cast<off_t>(offset);
    return 0;
  }
  return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : -1;
}

void host_give_back_freed_blocks() { mallopt(M_MMAP_THRESHOLD, 64 * 1024); }

int64_t host_read_at(FILE* stream, int64_t offset, void* buffer, size_t length) {
  if (host_seek(stream, offset) != 0) return -1;
  HostStream* s = find_stream(stream);
  if (s == nullptr) {
    size_t got = fread(buffer, 1, length, stream);
    return got == 0 && ferror(stream) ? -1 : static_cast<int64_t>(got);
  }
  return cookie_read(s, static_cast<char*>(buffer), length);
}

// ---------------------------------------------------------------- locks

namespace {

// An old kernel without open-file-description locks: the layer falls back
// to process-owned ones.
bool ofd_missing = false;

int set_lock(FILE* stream, short type, uint32_t offset, uint32_t length) {
  if (length == 0) return 0;
  int fd = stream_fd(stream);
  if (fd < 0) return -1;
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
#if defined(F_OFD_SETLK)
  if (!ofd_missing) {
    if (again_if_interrupted([&] { return host_calls.fcntl_lock(fd, F_OFD_SETLK, &lock); }) == 0)
      return 0;
    if (errno != EINVAL) return -1;
    ofd_missing = true;  // an old kernel: fall back to process-owned locks
    lock.l_pid = 0;
  }
#endif
  return again_if_interrupted([&] { return host_calls.fcntl_lock(fd, F_SETLK, &lock); }) == 0 ? 0 : -1;
}

}  // namespace

int host_lock(FILE* stream, uint32_t offset, uint32_t length) {
  if (set_lock(stream, writable_stream(stream) ? F_WRLCK : F_RDLCK, offset, length) != 0) return -1;
  // Giving back unread read-ahead costs no host call: the stream's offset is
  // this layer's own. A failed pending write stays in the stream's error state.
  if (length != 0) fflush(stream);
  return 0;
}

int host_unlock(FILE* stream, uint32_t offset, uint32_t length) {
  return set_lock(stream, F_UNLCK, offset, length);
}

void host_mark_holder(FILE* stream, uint32_t offset) {
  int fd = stream_fd(stream);
  if (fd < 0) return;
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = writable_stream(stream) ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = 1;
  again_if_interrupted([&] { return host_calls.fcntl_lock(fd, F_SETLK, &lock); });
}

long host_holder_of_mark(FILE* stream, uint32_t offset) {
  int fd = stream_fd(stream);
  if (fd < 0) return 0;
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;  // any lock there is in the way of this one
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = 1;
  if (again_if_interrupted([&] { return host_calls.fcntl_lock(fd, F_GETLK, &lock); }) != 0) return 0;
  // An open-file lock, or one of a process this machine cannot name, gives no id.
  return lock.l_type == F_UNLCK || lock.l_pid <= 0 ? 0 : static_cast<long>(lock.l_pid);
}

// ---------------------------------------------------------------- handle facts

int64_t host_length(FILE* stream) {
  int fd = stream_fd(stream);
  struct stat info;
  if (fd < 0 || host_fstat(fd, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

int host_truncate(FILE* stream, int64_t length) {
  int fd = stream_fd(stream);
  if (fd < 0 || length < 0) return -1;
  return again_if_interrupted([&] { return host_calls.ftruncate(fd, static_cast<off_t>(length)); }) == 0 ? 0 : -1;
}

int host_get_time(FILE* stream, HostFileTime* time) {
  int fd = stream_fd(stream);
  struct stat info;
  if (fd < 0 || host_fstat(fd, &info) != 0) return -1;
  time->seconds = static_cast<int64_t>(info.st_mtim.tv_sec);
  time->nanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
  return 0;
}

int host_set_time(FILE* stream, const HostFileTime* time) {
  int fd = stream_fd(stream);
  if (fd < 0) return -1;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time is not the board's business
  times[1].tv_sec = static_cast<time_t>(time->seconds);
  times[1].tv_nsec = static_cast<long>(time->nanoseconds);
  return again_if_interrupted([&] { return host_calls.futimens(fd, times); }) == 0 ? 0 : -1;
}

int host_same_file(FILE* stream, const char* dos_path) {
  int fd = stream_fd(stream);
  struct stat open_info;
  struct stat path_info;
  if (fd < 0 || host_fstat(fd, &open_info) != 0) return 0;
  std::string path = host_map_path(dos_path);
  if (host_stat(path.c_str(), &path_info) != 0) return 0;
  return open_info.st_dev == path_info.st_dev && open_info.st_ino == path_info.st_ino;
}

int host_sync(FILE* stream) {
  int fd = stream_fd(stream);
  if (fd < 0 || fflush(stream) != 0) return -1;
  return again_if_interrupted([&] { return host_calls.fsync(fd); }) == 0 ? 0 : -1;
}

int host_check_close(FILE* stream) {
  int fd = stream_fd(stream);
  if (fd < 0 || fflush(stream) != 0) return -1;
  // Process-owned locks would all go with any descriptor of the file closed:
  // there the sync is all the check there is.
  if (ofd_missing) return 0;
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return 0;
  return host_calls.close(copy) == 0 ? 0 : -1;
}

int host_sync_directory(const char* dos_path) {
  std::string path = host_map_path(dos_path);
  int fd = again_if_interrupted(
      [&] { return host_calls.open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  if (fd < 0) return -1;
  int synced = again_if_interrupted([&] { return host_calls.fsync(fd); });
  // Some file systems cannot sync a directory at all and say so; their
  // entries are as durable as they will ever be.
  if (synced != 0 && (errno == EINVAL || errno == ENOTSUP)) synced = 0;
  int saved = errno;
  host_calls.close(fd);
  errno = saved;
  return synced == 0 ? 0 : -1;
}

int host_remove(const char* dos_path) {
  std::string path = host_map_path(dos_path);
  if (again_if_interrupted([&] { return host_calls.unlink(path.c_str()); }) == 0) return 0;
  if (errno == ENOTDIR) errno = ENOENT;
  return -1;
}

// The name goes while the stream still holds its locks: no other program can
// find the file and take it for unheld.
int host_remove_open(FILE* stream, const char* dos_path) {
  bool removed = host_remove(dos_path) == 0 || errno == ENOENT;
  int saved = errno;
  fclose(stream);
  errno = saved;
  return removed ? 0 : -1;
}

int64_t host_free_space(const char* dos_path) {
  std::string path = host_map_path(dos_path);
  struct statvfs info;
  if (again_if_interrupted([&] { return host_calls.statvfs(path.c_str(), &info); }) != 0) return -1;
  return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

uint64_t host_stream_serial(FILE* stream) {
  HostStream* s = stream == nullptr ? nullptr : find_stream(stream);
  return s == nullptr ? 0 : s->serial;
}

HostFileKind host_file_kind(const char* dos_path) {
  std::string path = host_map_path(dos_path);
  struct stat info;
  if (again_if_interrupted([&] { return host_calls.stat(path.c_str(), &info); }) != 0) return HOST_NO_FILE;
  return S_ISREG(info.st_mode) ? HOST_REGULAR_FILE : HOST_OTHER_FILE;
}

HostFolderKind host_folder_kind(const char* dos_path) {
  std::string path = host_map_path(dos_path);
  struct stat info;
  if (again_if_interrupted([&] { return host_calls.stat(path.c_str(), &info); }) != 0)
    return errno == ENOENT || errno == ENOTDIR ? HOST_NO_SUCH_FOLDER : HOST_FOLDER_UNSEEN;
  return S_ISDIR(info.st_mode) ? HOST_FOLDER : HOST_NOT_A_FOLDER;
}

int host_may_write(const char* dos_path) {
  std::string path = host_map_path(dos_path);
  if (again_if_interrupted([&] { return host_calls.access(path.c_str(), F_OK); }) == 0)
    return again_if_interrupted([&] { return host_calls.access(path.c_str(), W_OK); }) == 0 ? 1 : 0;
  // Nothing there: creating it needs a folder this program may write and search.
  size_t cut = path.find_last_of('/');
  std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  return again_if_interrupted([&] { return host_calls.access(folder.c_str(), W_OK | X_OK); }) == 0 ? 1 : 0;
}

void host_close_all() {
  std::vector<HostStream*>& streams = open_streams();
  while (!streams.empty()) {
    fclose(streams.back()->file);  // its close function takes it off the list
  }
}
