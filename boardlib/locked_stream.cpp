// Stream operations under a lock of the whole file, for files other programs
// update with character, line and formatted writes rather than whole records.
#include <cstdarg>

#include <string>

#include "boardlib/dataset.h"
#include "boardlib/share.h"
#include "platform/platform.h"

namespace {

// The range one call locks: the file as it stands on disk when the call
// starts. Bytes the call appends lie beyond it.
struct WholeFileLock {
  FILE* stream;
  uint32_t length;
  bool held;
};

// Takes the whole-file lock; false when it stayed refused through every
// attempt, or when the file's length cannot be told or does not fit a lock
// range (then the operation must not run unguarded either).
bool lock_whole_file(FILE* stream, WholeFileLock* lock) {
  *lock = WholeFileLock{stream, 0, false};
  if (!board.share_installed) return true;
  int64_t length = host_length(stream);
  if (length < 0 || length > 0xFFFFFFFFll) return false;
  if (length == 0) return true;
  lock->length = static_cast<uint32_t>(length);
  lock->held = share_lock(stream, 0, lock->length);
  return lock->held;
}

void unlock_whole_file(const WholeFileLock& lock) {
  if (lock.held) host_unlock(lock.stream, 0, lock.length);
}

// Flushes the stream; result when that succeeds, -1 when it fails. A write
// counts as done only once its bytes have left the stream's buffer, and that
// must happen while the lock still keeps other programs out.
int flush_or_fail(int result, FILE* stream) { return fflush(stream) == 0 ? result : -1; }

}  // namespace

int16_t locked_getc(FILE* stream) {
  WholeFileLock lock;
  if (!lock_whole_file(stream, &lock)) return -1;
  int ch = getc(stream);
  unlock_whole_file(lock);
  return static_cast<int16_t>(ch == EOF ? -1 : ch);
}

int16_t locked_putc(int16_t ch, FILE* stream) {
  WholeFileLock lock;
  if (!lock_whole_file(stream, &lock)) return -1;
  int put = putc(static_cast<unsigned char>(ch & 0xFF), stream);
  int result = put == EOF ? -1 : flush_or_fail(put, stream);
  unlock_whole_file(lock);
  return static_cast<int16_t>(result);
}

char* locked_gets(char* buffer, int16_t size, FILE* stream) {
  if (size < 1) return nullptr;
  WholeFileLock lock;
  if (!lock_whole_file(stream, &lock)) return nullptr;
  char* line = fgets(buffer, size, stream);
  unlock_whole_file(lock);
  return line;
}

int locked_puts(const char* text, FILE* stream) {
  WholeFileLock lock;
  if (!lock_whole_file(stream, &lock)) return -1;
  int put = fputs(text, stream);
  int result = put < 0 ? -1 : flush_or_fail(put, stream);
  unlock_whole_file(lock);
  return result;
}

int locked_printf(FILE* stream, const char* format, ...) {
  WholeFileLock lock;
  if (!lock_whole_file(stream, &lock)) return -1;
  va_list args;
  va_start(args, format);
  int produced = vfprintf(stream, format, args);
  va_end(args);
  int result = produced < 0 ? -1 : flush_or_fail(produced, stream);
  unlock_whole_file(lock);
  return result;
}

char* locked_read_string(char* buffer, uint16_t max, FILE* stream) {
  buffer[0] = 0;
  WholeFileLock lock;
  if (!lock_whole_file(stream, &lock)) return buffer;
  char* end = buffer;
  while (end - buffer < max) {
    int ch = getc(stream);
    // The end of the stream ends the string: storing its -1 as byte 255 up to
    // max would hand the caller characters the file never held.
    if (ch == EOF || ch == 0) break;
    *end++ = static_cast<char>(ch);
    *end = 0;
  }
  unlock_whole_file(lock);
  return end;
}
