// Another program on the board's files, for the Windows tests: a plain
// Windows program, independent of the library, that opens a file the way it is
// told, optionally locks a range of it, says what the system answered, and
// keeps the file so until its standard input ends.
//
//   windows_holder PATH ACCESS SHARE [OFFSET LENGTH [shared]] [hold]
//
// ACCESS is r, w or rw; SHARE is none, read, write or readwrite (what other
// opens are still granted). The lock is exclusive unless "shared" follows its
// range. It prints one line: "ok", "open error N" or "lock error N" with the
// system's error code.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool parse_access(const char* text, DWORD* access) {
  if (std::strcmp(text, "r") == 0) *access = GENERIC_READ;
  else if (std::strcmp(text, "w") == 0) *access = GENERIC_WRITE;
  else if (std::strcmp(text, "rw") == 0) *access = GENERIC_READ | GENERIC_WRITE;
  else return false;
  return true;
}

bool parse_share(const char* text, DWORD* share) {
  if (std::strcmp(text, "none") == 0) *share = 0;
  else if (std::strcmp(text, "read") == 0) *share = FILE_SHARE_READ;
  else if (std::strcmp(text, "write") == 0) *share = FILE_SHARE_WRITE;
  else if (std::strcmp(text, "readwrite") == 0) *share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  else return false;
  return true;
}

void answer(const char* text) {
  std::string line = std::string(text) + "\n";
  DWORD put;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &put, nullptr);
}

void answer_error(const char* what) {
  char line[64];
  snprintf(line, sizeof line, "%s error %lu", what, static_cast<unsigned long>(GetLastError()));
  answer(line);
}

void wait_for_end_of_input() {
  char c;
  DWORD got;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  int args = argc;
  bool hold = args > 1 && std::strcmp(argv[args - 1], "hold") == 0;
  if (hold) --args;
  bool shared = args == 7 && std::strcmp(argv[6], "shared") == 0;
  if (shared) --args;
  DWORD access, share;
  if ((args != 4 && args != 6) || !parse_access(argv[2], &access) || !parse_share(argv[3], &share)) {
    fprintf(stderr, "usage: windows_holder PATH ACCESS SHARE [OFFSET LENGTH [shared]] [hold]\n");
    return 2;
  }
  HANDLE file = CreateFileA(argv[1], access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    answer_error("open");
  } else if (args == 6) {
    OVERLAPPED where;
    std::memset(&where, 0, sizeof where);
    where.Offset = static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10));
    DWORD length = static_cast<DWORD>(std::strtoul(argv[5], nullptr, 10));
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK);
    if (LockFileEx(file, flags, 0, length, 0, &where))
      answer("ok");
    else
      answer_error("lock");
  } else {
    answer("ok");
  }
  if (hold) wait_for_end_of_input();
  return 0;
}
