// Windows implementation of the host layer.
//
// Here the services the board files were designed for exist natively: an open
// names the sharing it grants and the system refuses anything else, byte-range
// locks belong to the handle and refuse an overlapping lock at once, and the
// last-write time is read and set on the handle. Paths are native too: DOS
// paths go to the system as formed (backslashes, case-insensitive names).
//
// Streams are the C runtime's own over a handle this layer opened with
// CreateFileA; the handle behind a stream is always asked of the runtime, and
// a small list remembers which streams this layer handed out, for the
// close-all.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/platform.h"

namespace {

// Every line the program prints must be the same bytes on every host: the
// runtime's text mode would turn each line feed into CR LF.
struct BinaryStandardOutput {
  BinaryStandardOutput() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
  }
};
const BinaryStandardOutput binary_standard_output;

}  // namespace

// A program that calls nothing of the host layer (the sample maker) names
// this at its link, so that the object above comes with it all the same.
extern "C" const int host_binary_standard_output = 1;

void host_sleep_ms(unsigned milliseconds) { Sleep(milliseconds); }

void (*host_pause)(unsigned milliseconds) = host_sleep_ms;

uint64_t host_monotonic_ms() { return GetTickCount64(); }

uint64_t (*host_clock_ms)() = host_monotonic_ms;

int host_sharing_available() { return 1; }

std::string host_map_path(const char* dos_path) { return dos_path == nullptr ? std::string() : dos_path; }

// ---------------------------------------------------------------- streams

namespace {

struct HostStream {
  FILE* file;
  int fd;
  HANDLE handle;
  uint64_t serial;
  std::string name;  // the DOS path's last component, as formed
};

// The streams this layer opened. A stream closed with fclose elsewhere stays
// listed until something tells it gone: the runtime reuses a closed stream's
// FILE, descriptor and handle for the next open, so an entry is live only
// while all three still belong together.
//
// Never destroyed: exit-time handlers close streams through it whenever they
// were registered.
std::vector<HostStream>& open_streams() {
  static std::vector<HostStream>* streams = new std::vector<HostStream>;
  return *streams;
}

HANDLE stream_handle(FILE* file) {
  if (file == nullptr) return INVALID_HANDLE_VALUE;
  int fd = _fileno(file);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

void ignore_invalid_parameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t) {}

// Asks the runtime about a descriptor that may be closed by now; the runtime
// takes that for a programming error and may end the program unless told to
// answer instead.
bool still_open(const HostStream& s) {
  _invalid_parameter_handler previous = _set_invalid_parameter_handler(ignore_invalid_parameter);
  bool open = _fileno(s.file) == s.fd && reinterpret_cast<HANDLE>(_get_osfhandle(s.fd)) == s.handle;
  _set_invalid_parameter_handler(previous);
  return open;
}

void remember_stream(FILE* file, int fd, HANDLE handle, const std::string& name) {
  std::vector<HostStream>& streams = open_streams();
  // Whatever shared a FILE, a descriptor or a handle with the new stream was
  // closed before the runtime could hand them out again; whatever no longer
  // holds together was closed too.
  for (size_t i = streams.size(); i-- > 0;)
    if (streams[i].file == file || streams[i].fd == fd || streams[i].handle == handle || !still_open(streams[i]))
      streams.erase(streams.begin() + static_cast<long>(i));
  static uint64_t last_serial = 0;
  streams.push_back(HostStream{file, fd, handle, ++last_serial, name});
}

struct OpenRequest {
  DWORD access;
  DWORD disposition;
  bool writable;
  const char* stream_mode;  // always binary: the board files are bytes
};

bool parse_mode(const char* mode, OpenRequest* request) {
  std::string m;
  for (const char* p = mode; *p != 0; ++p)
    if (*p != 'b') m += *p;
  if (m == "r") *request = {GENERIC_READ, OPEN_EXISTING, false, "rb"};
  else if (m == "w") *request = {GENERIC_WRITE, CREATE_ALWAYS, true, "wb"};
  else if (m == "r+") *request = {GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, true, "r+b"};
  else if (m == "w+") *request = {GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, true, "w+b"};
  else if (m == "wx") *request = {GENERIC_WRITE, CREATE_NEW, true, "wb"};
  else if (m == "w+x") *request = {GENERIC_READ | GENERIC_WRITE, CREATE_NEW, true, "w+b"};
  else return false;
  return true;
}

// The DOS sharing modes as the system's share flags: what other opens of the
// same file may still do while this one is open.
bool share_flags(int share_mode, DWORD* flags) {
  switch (share_mode & ~SHARE_NO_LINKS) {
    case 16: *flags = 0; return true;                                  // deny all
    case SHARE_DENY_WRITE: *flags = FILE_SHARE_READ; return true;
    case 48: *flags = FILE_SHARE_WRITE; return true;                   // deny read
    case SHARE_DENY_NONE: *flags = FILE_SHARE_READ | FILE_SHARE_WRITE; return true;
    default: return false;
  }
}

bool is_directory(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// ENOENT is "does not exist": the caller gives up at once (or creates the
// file). A name that cannot exist (a bad name, one longer than the system
// takes) is as missing as a file that does not, since waiting would never
// bring it. Only a sharing or lock violation (EBUSY) is worth waiting for.
int open_errno(DWORD error, const char* path) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
      return ENOENT;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_ACCESS_DENIED:
      return is_directory(path) ? EISDIR : EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    default:
      return EIO;
  }
}

thread_local std::string last_open_failure;
thread_local std::string last_open_reason;

void set_open_failure(const char* path, const std::string& reason) {
  last_open_failure = std::string(path) + ": " + reason;
  last_open_reason = reason;
}

// errno values as the runtime sets them after a failed write or read.
std::string errno_reason(int error) {
  switch (error) {
    case ENOSPC: return "no space left on the device";
    case EACCES: return "permission denied";
    case EROFS: return "read-only file system";
    default: return std::strerror(error);
  }
}

std::string open_reason(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return "no such file";
    case ERROR_PATH_NOT_FOUND: return "a folder on the path does not exist";
    case ERROR_SHARING_VIOLATION: return "busy: another program has it open and shares it with nobody";
    case ERROR_LOCK_VIOLATION: return "busy: another program has it locked";
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_WRITE_PROTECT: return "the disk is write-protected";
    case ERROR_FILENAME_EXCED_RANGE: return "name too long";
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return "not a valid name";
    case ERROR_TOO_MANY_OPEN_FILES: return "too many open files in this program";
    default: {
      char text[256];
      DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                    text, sizeof text, nullptr);
      while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == '.')) --length;
      if (length > 0) return std::string(text, length);
      return "system error " + std::to_string(error);
    }
  }
}

// A handle opened on a reparse point itself, or on a file with another name
// besides, is refused (errno ELOOP or EMLINK, the reason noted); a file that
// passes is emptied where the open asked for that.
bool link_free(HANDLE handle, const char* path, bool empty_it) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    DWORD error = GetLastError();
    errno = open_errno(error, path);
    set_open_failure(path, open_reason(error));
    return false;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    set_open_failure(path, "a symbolic link (a reparse point), refused");
    errno = ELOOP;
    return false;
  }
  if (info.nNumberOfLinks > 1) {
    set_open_failure(path, "has " + std::to_string(info.nNumberOfLinks) + " names (a hard link), refused");
    errno = EMLINK;
    return false;
  }
  if (empty_it && (info.nFileSizeHigh != 0 || info.nFileSizeLow != 0) && !SetEndOfFile(handle)) {
    DWORD error = GetLastError();
    errno = open_errno(error, path);
    set_open_failure(path, open_reason(error));
    return false;
  }
  return true;
}

std::string last_component(const char* dos_path) {
  const char* name = dos_path;
  for (const char* p = dos_path; *p != 0; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  return name;
}

}  // namespace

FILE* host_open(const char* dos_path, const char* mode, int share_mode) {
  OpenRequest request;
  DWORD share = 0;
  if (dos_path == nullptr || mode == nullptr || !parse_mode(mode, &request) || !share_flags(share_mode, &share)) {
    last_open_failure = "invalid open request";
    last_open_reason = last_open_failure;
    errno = EINVAL;
    return nullptr;
  }
  // The link itself is opened, never what it names; and a file is emptied
  // only once it is seen to have no other name, since the open's own cut
  // would reach the other name's file before any check could.
  bool no_links = (share_mode & SHARE_NO_LINKS) != 0;
  bool empty_it = no_links && request.disposition == CREATE_ALWAYS;
  DWORD disposition = empty_it ? OPEN_ALWAYS : request.disposition;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL | (no_links ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE handle = CreateFileA(dos_path, request.access, share, nullptr, disposition, attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    errno = open_errno(error, dos_path);
    set_open_failure(dos_path, errno == EISDIR ? "a directory, not a file" : open_reason(error));
    return nullptr;
  }
  // Devices (NUL, CON, COM1) and pipes open like files: only a file on a disk
  // is a board file.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    set_open_failure(dos_path, "not a regular file (a device or a pipe)");
    errno = ENXIO;
    return nullptr;
  }
  if (no_links && !link_free(handle, dos_path, empty_it)) {
    int error = errno;
    CloseHandle(handle);
    errno = error;
    return nullptr;
  }
  int flags = _O_BINARY | _O_NOINHERIT | (request.writable ? 0 : _O_RDONLY);
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) {
    CloseHandle(handle);
    set_open_failure(dos_path, "too many open files in this program");
    errno = EMFILE;
    return nullptr;
  }
  FILE* file = _fdopen(fd, request.stream_mode);
  if (file == nullptr) {
    _close(fd);
    set_open_failure(dos_path, "not enough memory");
    errno = ENOMEM;
    return nullptr;
  }
  // Locks here are mandatory: a read-ahead past the locked record into one
  // that another program holds would fail the whole read. Unbuffered, every
  // transfer touches exactly the bytes asked for.
  setvbuf(file, nullptr, _IONBF, 0);
  remember_stream(file, fd, handle, last_component(dos_path));
  return file;
}

int host_open_busy(int error) { return error == EBUSY; }

std::string host_open_failure() { return last_open_failure; }

std::string host_open_failure_reason() { return last_open_reason; }
std::string host_reason(int error) {
  std::string reason = errno_reason(error);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' && (reason.size() < 2 || reason[1] > 'Z'))
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return reason;
}

std::string host_stream_name(FILE* stream) {
  for (const HostStream& s : open_streams())
    if (s.file == stream && still_open(s)) return s.name;
  return std::string();
}

// A file created here inherits its folder's permissions, which is how a
// board served from a share gives its users their rights.
int host_take_creation_model(const char* dos_path) {
  (void)dos_path;
  return 0;
}

void host_drop_creation_model() {}

int host_is_terminal(FILE* stream) { return stream != nullptr && _isatty(_fileno(stream)) ? 1 : 0; }

std::string host_absolute_path(const char* dos_path) {
  std::string path = host_map_path(dos_path);
  char full[MAX_PATH * 4];
  return _fullpath(full, path.c_str(), sizeof full) != nullptr ? std::string(full) : path;
}

void host_write_to_standard_error(const char* text, size_t length) {
  _write(2, text, static_cast<unsigned>(length));
}

int host_same_output(FILE* one, FILE* other) {
  if (host_is_terminal(one) && host_is_terminal(other)) return 1;
  if (one == nullptr || other == nullptr) return 0;
  HANDLE handle_one = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(one)));
  HANDLE handle_other = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(other)));
  if (handle_one == INVALID_HANDLE_VALUE || handle_other == INVALID_HANDLE_VALUE) return 0;
  if (handle_one == handle_other) return 1;
  BY_HANDLE_FILE_INFORMATION info_one;
  BY_HANDLE_FILE_INFORMATION info_other;
  if (!GetFileInformationByHandle(handle_one, &info_one) || !GetFileInformationByHandle(handle_other, &info_other))
    return 0;
  return info_one.dwVolumeSerialNumber == info_other.dwVolumeSerialNumber &&
                 info_one.nFileIndexHigh == info_other.nFileIndexHigh &&
                 info_one.nFileIndexLow == info_other.nFileIndexLow
             ? 1
             : 0;
}

// The runtime's seek repositions the handle and empties the stream's buffer
// (writing out what is pending) without reading anything.
int host_seek(FILE* stream, int64_t offset) {
  if (stream == nullptr || offset < 0) {
    errno = EINVAL;
    return -1;
  }
  return _fseeki64(stream, offset, SEEK_SET) == 0 ? 0 : -1;
}

// The system's heap gives large blocks back on its own.
void host_give_back_freed_blocks() {}

// The streams are unbuffered here: a read moves its own bytes in one go.
int64_t host_read_at(FILE* stream, int64_t offset, void* buffer, size_t length) {
  if (host_seek(stream, offset) != 0) return -1;
  size_t got = fread(buffer, 1, length, stream);
  return got == 0 && ferror(stream) ? -1 : static_cast<int64_t>(got);
}

// ---------------------------------------------------------------- locks

int host_lock(FILE* stream, uint32_t offset, uint32_t length) {
  if (length == 0) return 0;
  HANDLE handle = stream_handle(stream);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  OVERLAPPED where;
  std::memset(&where, 0, sizeof where);
  where.Offset = offset;
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, length, 0, &where)) return -1;
  // A stream given a buffer of its own may hold bytes read before the lock:
  // seeking to where it stands drops them. (The runtime's flush would not do
  // it for a stream open only for reading.)
  int64_t here = _ftelli64(stream);
  if (here >= 0) _fseeki64(stream, here, SEEK_SET);
  return 0;
}

int host_unlock(FILE* stream, uint32_t offset, uint32_t length) {
  if (length == 0) return 0;
  HANDLE handle = stream_handle(stream);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  OVERLAPPED where;
  std::memset(&where, 0, sizeof where);
  where.Offset = offset;
  return UnlockFileEx(handle, 0, length, 0, &where) ? 0 : -1;
}

// Windows tells no process of a lock's holder.
void host_mark_holder(FILE*, uint32_t) {}

long host_holder_of_mark(FILE*, uint32_t) { return 0; }

// ---------------------------------------------------------------- handle facts

int64_t host_length(FILE* stream) {
  HANDLE handle = stream_handle(stream);
  LARGE_INTEGER size;
  if (handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(handle, &size)) return -1;
  return static_cast<int64_t>(size.QuadPart);
}

// The runtime keeps the stream's position in the handle's file pointer, so
// the cut moves it only for the moment it takes.
int host_truncate(FILE* stream, int64_t length) {
  HANDLE handle = stream_handle(stream);
  if (handle == INVALID_HANDLE_VALUE || length < 0) return -1;
  LARGE_INTEGER zero, here, target;
  zero.QuadPart = 0;
  target.QuadPart = length;
  if (!SetFilePointerEx(handle, zero, &here, FILE_CURRENT)) return -1;
  bool cut = SetFilePointerEx(handle, target, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
  SetFilePointerEx(handle, here, nullptr, FILE_BEGIN);
  return cut ? 0 : -1;
}

namespace {

// A file time counts 100-nanosecond ticks from 1601-01-01; the layer's times
// count from 1970-01-01, as on every other host.
constexpr int64_t TICKS_PER_SECOND = 10000000;
constexpr int64_t SECONDS_1601_TO_1970 = 11644473600LL;

}  // namespace

int host_get_time(FILE* stream, HostFileTime* time) {
  HANDLE handle = stream_handle(stream);
  FILETIME written;
  if (handle == INVALID_HANDLE_VALUE || !GetFileTime(handle, nullptr, nullptr, &written)) return -1;
  int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
  int64_t seconds = ticks / TICKS_PER_SECOND;
  time->seconds = seconds - SECONDS_1601_TO_1970;
  time->nanoseconds = (ticks - seconds * TICKS_PER_SECOND) * 100;
  return 0;
}

int host_set_time(FILE* stream, const HostFileTime* time) {
  HANDLE handle = stream_handle(stream);
  if (handle == INVALID_HANDLE_VALUE || time->nanoseconds < 0 || time->nanoseconds >= 1000000000) return -1;
  // Before 1601 there is no file time; a time of 0 ticks would mean "leave it".
  if (time->seconds <= -SECONDS_1601_TO_1970 || time->seconds > INT64_MAX / TICKS_PER_SECOND - SECONDS_1601_TO_1970)
    return -1;
  int64_t ticks = (time->seconds + SECONDS_1601_TO_1970) * TICKS_PER_SECOND + time->nanoseconds / 100;
  FILETIME written;
  written.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
  written.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return SetFileTime(handle, nullptr, nullptr, &written) ? 0 : -1;
}

int host_same_file(FILE* stream, const char* dos_path) {
  HANDLE handle = stream_handle(stream);
  BY_HANDLE_FILE_INFORMATION open_info;
  if (handle == INVALID_HANDLE_VALUE || dos_path == nullptr || !GetFileInformationByHandle(handle, &open_info))
    return 0;
  // Asking for no access at all conflicts with no sharing mode, so a file that
  // another open denies to everyone can still be told apart.
  HANDLE other = CreateFileA(dos_path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (other == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION path_info;
  bool known = GetFileInformationByHandle(other, &path_info);
  CloseHandle(other);
  return known && open_info.dwVolumeSerialNumber == path_info.dwVolumeSerialNumber &&
         open_info.nFileIndexHigh == path_info.nFileIndexHigh && open_info.nFileIndexLow == path_info.nFileIndexLow;
}

int host_sync(FILE* stream) {
  HANDLE handle = stream_handle(stream);
  if (handle == INVALID_HANDLE_VALUE || fflush(stream) != 0) return -1;
  return FlushFileBuffers(handle) ? 0 : -1;
}

// A handle's close writes nothing that FlushFileBuffers has not written.
int host_check_close(FILE* stream) { return fflush(stream) == 0 ? 0 : -1; }

// The system keeps its directories durable by itself; there is nothing to
// sync a directory with.
int host_sync_directory(const char* dos_path) {
  (void)dos_path;
  return 0;
}

int host_remove(const char* dos_path) {
  if (dos_path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (DeleteFileA(dos_path)) return 0;
  errno = open_errno(GetLastError(), dos_path);
  return -1;
}

// The system removes no file that an open handle keeps, so the stream goes
// first. Emptied and flushed before that, the file can no longer be taken for
// anything it held, even by a program that opens it in the moment between.
int host_remove_open(FILE* stream, const char* dos_path) {
  bool emptied = host_truncate(stream, 0) == 0 && host_sync(stream) == 0;
  fclose(stream);
  if (!emptied) return -1;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (host_remove(dos_path) == 0 || errno == ENOENT) return 0;
    host_pause(100);
  }
  return -1;
}

int64_t host_free_space(const char* dos_path) {
  ULARGE_INTEGER available;
  if (dos_path == nullptr || !GetDiskFreeSpaceExA(dos_path, &available, nullptr, nullptr)) return -1;
  return static_cast<int64_t>(available.QuadPart);
}

uint64_t host_stream_serial(FILE* stream) {
  if (stream == nullptr) return 0;
  for (const HostStream& s : open_streams())
    if (s.file == stream) return still_open(s) ? s.serial : 0;
  return 0;
}

HostFileKind host_file_kind(const char* dos_path) {
  DWORD attributes = dos_path == nullptr ? INVALID_FILE_ATTRIBUTES : GetFileAttributesA(dos_path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return HOST_NO_FILE;
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0 ? HOST_OTHER_FILE : HOST_REGULAR_FILE;
}

HostFolderKind host_folder_kind(const char* dos_path) {
  if (dos_path == nullptr) return HOST_NO_SUCH_FOLDER;
  std::string path = dos_path;
  // "C:\BOARD\" is the folder "C:\BOARD"; "\" and "C:\" stay the roots they name.
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/') && !(path.size() == 3 && path[1] == ':'))
    path.pop_back();
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    errno = open_errno(GetLastError(), path.c_str());
    return errno == ENOENT ? HOST_NO_SUCH_FOLDER : HOST_FOLDER_UNSEEN;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? HOST_FOLDER : HOST_NOT_A_FOLDER;
}

int host_may_write(const char* dos_path) {
  if (dos_path == nullptr) return 0;
  DWORD attributes = GetFileAttributesA(dos_path);
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_READONLY) == 0 ? 1 : 0;
  // Nothing there: the folder must exist. A folder's read-only attribute does
  // not keep files from being created in it.
  std::string path = dos_path;
  size_t cut = path.find_last_of("\\/");
  std::string folder = cut == std::string::npos ? "." : path.substr(0, cut == 0 ? 1 : cut);
  DWORD folder_attributes = GetFileAttributesA(folder.c_str());
  return folder_attributes != INVALID_FILE_ATTRIBUTES && (folder_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 1 : 0;
}

void host_close_all() {
  std::vector<HostStream> streams;
  streams.swap(open_streams());
  for (const HostStream& s : streams)
    if (still_open(s)) fclose(s.file);
}
