#include "boardlib/share.h"

#include <cerrno>

void detect_share() { board.share_installed = host_sharing_available() ? 1 : 0; }

FILE* share_open(const char* path, const char* mode, int share_mode) {
  int last_error = 0;
  for (int attempt = 0; attempt < SHARE_ATTEMPTS; ++attempt) {
    FILE* stream = host_open(path, mode, share_mode);
    if (stream != nullptr) return stream;
    last_error = errno;
    if (last_error == ENOENT) return nullptr;
    host_pause(SHARE_PAUSE_MS);
  }
  errno = last_error;
  return nullptr;
}

namespace {

// Takes the lock on [position, position + length), pausing after each refusal.
bool lock_range(FILE* stream, uint32_t position, uint32_t length) {
  for (int attempt = 0; attempt < SHARE_ATTEMPTS; ++attempt) {
    if (host_lock(stream, position, length) == 0) return true;
    host_pause(SHARE_PAUSE_MS);
  }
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

uint16_t locked_read(void* buffer, uint16_t size, uint16_t count, FILE* stream) {
  uint32_t length = static_cast<uint32_t>(size) * count;
  uint32_t position = 0;
  bool locking = board.share_installed && length != 0;
  if (locking && (!transfer_range(stream, length, &position) || !lock_range(stream, position, length)))
    return 0;
  size_t got = length == 0 ? 0 : fread(buffer, size, count, stream);
  if (locking) host_unlock(stream, position, length);
  return static_cast<uint16_t>(got);
}

uint16_t locked_write(const void* buffer, uint16_t size, uint16_t count, FILE* stream) {
  return locked_write_if(buffer, size, count, stream, nullptr, nullptr);
}

uint16_t locked_write_if(const void* buffer, uint16_t size, uint16_t count, FILE* stream, UnderLockCheck check,
                         void* context) {
  uint32_t length = static_cast<uint32_t>(size) * count;
  uint32_t position = 0;
  bool locking = board.share_installed && length != 0;
  if (locking && (!transfer_range(stream, length, &position) || !lock_range(stream, position, length)))
    return 0;
  if (check != nullptr && !check(stream, context)) {
    if (locking) host_unlock(stream, position, length);
    return 0;
  }
  size_t put = length == 0 ? 0 : fwrite(buffer, size, count, stream);
  // The bytes must be on disk before the lock goes, or another program could
  // read the old record inside a range it believes settled.
  if (fflush(stream) != 0) put = 0;
  if (locking) host_unlock(stream, position, length);
  return static_cast<uint16_t>(put);
}
