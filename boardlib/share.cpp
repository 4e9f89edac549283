#include "boardlib/share.h"

#include <cerrno>
#include <string>

#include "boardlib/boardfiles.h"
#include "boardlib/fatal.h"
#include "boardlib/waiting.h"
#include "platform/platform.h"

void detect_share() { board.share_installed = host_sharing_available() ? 1 : 0; }

namespace {

// The board's name of the file at a DOS path: its last component, as formed.
std::string file_name_of(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != 0; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  return name;
}

std::string seconds_text(unsigned ms) { return std::to_string(ms / 1000) + " s"; }

}  // namespace

FILE* share_open(const char* path, const char* mode, int share_mode) {
  set_fatal_detail("");
  Wait wait;
  for (int attempt = 0; attempt < SHARE_ATTEMPTS; ++attempt) {
    FILE* stream = host_open(path, mode, share_mode);
    if (stream != nullptr) return stream;
    int error = errno;
    if (!host_open_busy(error)) {
      set_fatal_detail(host_open_failure());
      errno = error;
      return nullptr;
    }
    if (attempt == 0)
      wait = make_wait(file_name_of(path), "busy (" + host_open_failure() + ")", SHARE_ATTEMPTS * SHARE_PAUSE_MS);
    pause_after_refusal(&wait);
    errno = error;
  }
  int error = errno;
  set_fatal_detail(host_open_failure() + "; gave up after " + seconds_text(wait.waited_ms) + " of waiting");
  errno = error;
  return nullptr;
}

namespace {

// Takes the lock on [position, position + length), pausing after each
// refusal; the wait counts against the record transfer in scope, if any.
bool lock_range(FILE* stream, uint32_t position, uint32_t length) {
  set_fatal_detail("");
  if (host_lock(stream, position, length) == 0) return true;
  Wait own;
  Wait* wait = current_record_wait();
  if (wait == nullptr) {
    own = make_wait(host_stream_name(stream), "locked by another program", SHARE_ATTEMPTS * SHARE_PAUSE_MS);
    wait = &own;
  }
  pause_after_refusal(wait);
  for (int attempt = 1; attempt < SHARE_ATTEMPTS; ++attempt) {
    if (host_lock(stream, position, length) == 0) return true;
    pause_after_refusal(wait);
  }
  set_fatal_detail(wait->subject + " stayed locked by another program: gave up after " +
                   seconds_text(wait->waited_ms) + " of waiting");
  return false;
}

// The range a transfer of length bytes at the stream's position would lock;
// false when the position cannot be told or the range does not fit the 32-bit
// offsets of a DOS lock.
bool transfer_range(FILE* stream, uint32_t length, uint32_t* position) {
  long here = ftell(stream);
  if (here < 0 || static_cast<uint64_t>(here) + length > 0xFFFFFFFFull) return false;
  *position = static_cast<uint32_t>(here);
  return true;
}

}  // namespace

bool share_lock(FILE* stream, uint32_t position, uint32_t length) {
  if (!board.share_installed || length == 0) return true;
  return lock_range(stream, position, length);
}

namespace {

// The one block transfer under a lock of exactly its bytes, reading into
// buffer or writing from it. A write asks check (when given) under the lock
// first, and flushes before the lock goes: the bytes must be on disk by then,
// or another program could read the old record inside a range it believes
// settled.
uint16_t locked_transfer(bool writing, void* buffer, uint16_t size, uint16_t count, FILE* stream,
                         UnderLockCheck check, void* context) {
  uint32_t length = static_cast<uint32_t>(size) * count;
  uint32_t position = 0;
  bool locking = board.share_installed && length != 0;
  if (locking && (!transfer_range(stream, length, &position) || !lock_range(stream, position, length)))
    return 0;
  size_t moved = 0;
  if (!writing) {
    moved = length == 0 ? 0 : fread(buffer, size, count, stream);
  } else if (check == nullptr || check(stream, context)) {
    moved = length == 0 ? 0 : fwrite(buffer, size, count, stream);
    if (fflush(stream) != 0) moved = 0;
  }
  if (locking) host_unlock(stream, position, length);
  return static_cast<uint16_t>(moved);
}

}  // namespace

uint16_t locked_read(void* buffer, uint16_t size, uint16_t count, FILE* stream) {
  return locked_transfer(false, buffer, size, count, stream, nullptr, nullptr);
}

uint16_t locked_write(const void* buffer, uint16_t size, uint16_t count, FILE* stream) {
  return locked_write_if(buffer, size, count, stream, nullptr, nullptr);
}

uint16_t locked_write_if(const void* buffer, uint16_t size, uint16_t count, FILE* stream, UnderLockCheck check,
                         void* context) {
  // Only a read writes into the buffer; a write's stays as its caller gave it.
  return locked_transfer(true, const_cast<void*>(buffer), size, count, stream, check, context);
}
