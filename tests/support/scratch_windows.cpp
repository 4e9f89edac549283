// Scratch helpers on Windows: a randomly named folder, the files' last-write
// times through the system's own calls, and CreateProcess with a pipe for a
// program's output.
#include <windows.h>

#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/scratch.h"
#include "tests/support/scratch_host.h"
#include "tests/support/windows_process.h"

namespace fs = std::filesystem;

std::string make_scratch_directory() {
  std::random_device seed;
  std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) ^ seed() ^ GetCurrentProcessId());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[40];
    snprintf(name, sizeof name, "brelmoxa-test-%016llx", static_cast<unsigned long long>(random()));
    fs::path candidate = fs::temp_directory_path() / name;
    std::error_code error;
    if (fs::create_directory(candidate, error)) return candidate.string();
  }
  throw std::runtime_error("cannot make a scratch directory");
}

namespace {

// Nanoseconds since 1970 of a file time (100 ns ticks since 1601).
int64_t unix_nanoseconds(const FILETIME& time) {
  int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (ticks - 116444736000000000LL) * 100;
}

}  // namespace

int64_t last_write_ns(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &info))
    throw std::runtime_error("cannot look at " + path);
  return unix_nanoseconds(info.ftLastWriteTime);
}

void set_last_write(const std::string& path, int64_t seconds) {
  const int64_t ticks = (seconds + 11644473600LL) * 10000000LL;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  // Folders open only with backup semantics.
  HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  bool set = file != INVALID_HANDLE_VALUE && SetFileTime(file, nullptr, nullptr, &time);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!set) throw std::runtime_error("cannot age " + path);
}

namespace {

// A file for a child's standard error, as on POSIX rather than a second
// pipe: reading the output never waits on a full pipe of errors.
struct ErrorsFile {
  std::string path;
  HANDLE handle = INVALID_HANDLE_VALUE;
  ErrorsFile() {
    char folder[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    if (GetTempPathA(sizeof folder, folder) == 0 || GetTempFileNameA(folder, "err", 0, name) == 0)
      throw std::runtime_error("cannot make a file for a child's standard error");
    path = name;
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  }
  ~ErrorsFile() {
    CloseHandle(handle);
    DeleteFileA(path.c_str());
  }
  ErrorsFile(const ErrorsFile&) = delete;
  ErrorsFile& operator=(const ErrorsFile&) = delete;
  std::string text() {
    std::string all;
    SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(handle, chunk, sizeof chunk, &got, nullptr) && got > 0) all.append(chunk, got);
    return all;
  }
};

}  // namespace

// Nothing runs in a child between its start and its program here: a test that
// needs that is a POSIX host's test.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, const std::function<void()>& in_child) {
  if (in_child) throw std::logic_error("run_program: in_child needs a POSIX host");
  fflush(stdout);
  fflush(stderr);
  ErrorsFile errors;
  ChildProcess child = start_child(program, args, cwd, errors.handle);
  if (child.process == nullptr) return ProgramResult{127, "", ""};
  close_child_input(child);
  std::string output = read_child_output(child, false);
  int status = wait_for_child(child);
  std::string error_text = errors.text();
  fwrite(error_text.data(), 1, error_text.size(), stderr);
  return ProgramResult{status, output, error_text};
}
