// Shared-file access: the sharing-service check, an opener that waits while a
// file is busy, and block transfers under a byte-range lock on exactly the
// bytes they move.
#pragma once

#include <cstdint>
#include <cstdio>

#include "boardlib/boardfiles.h"
#include "platform/platform.h"

constexpr int DENY_WRITE = SHARE_DENY_WRITE;
constexpr int DENY_NONE = SHARE_DENY_NONE;

constexpr int SHARE_ATTEMPTS = 60;         // opens and locks alike
constexpr unsigned SHARE_PAUSE_MS = 1000;  // after each refused attempt

// Sets board.share_installed: 1 when byte-range locks are available.
void detect_share();

// Opens path (a DOS path) with mode ("rb", "wb", "r+b", "w+b") and share_mode.
// A missing file answers at once with nullptr and errno ENOENT; any other
// failure is retried SHARE_ATTEMPTS times with a pause after each, and then
// answers nullptr with errno from the last attempt.
FILE* share_open(const char* path, const char* mode, int share_mode);

// Transfer count elements of size bytes at the stream's position under a lock
// of exactly those bytes (while board.share_installed is set and the length is
// not 0). Returns the whole elements transferred, or 0 when the lock stayed
// refused for SHARE_ATTEMPTS attempts (then nothing moved). locked_write
// flushes inside its lock, and a failed flush counts as nothing written.
uint16_t locked_read(void* buffer, uint16_t size, uint16_t count, FILE* stream);
uint16_t locked_write(const void* buffer, uint16_t size, uint16_t count, FILE* stream);
