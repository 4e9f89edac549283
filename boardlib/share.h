// Shared-file access: the sharing-service check, an opener that waits while a
// file is busy, and block transfers under a byte-range lock on exactly the
// bytes they move.
#pragma once

#include <cstdint>
#include <cstdio>

#include "boardlib/boardfiles.h"
#include "boardlib/waiting.h"
#include "platform/pause.h"
#include "platform/share_modes.h"

// Sets board.share_installed: 1 when byte-range locks are available.
void detect_share();

// Opens path (a DOS path) with mode ("rb", "wb", "r+b", "w+b") and share_mode
// (SHARE_DENY_WRITE or SHARE_DENY_NONE, platform/share_modes.h).
// Only a busy file (host_open_busy) is waited for: retried SHARE_ATTEMPTS
// times with a pause after each (and a line on standard error while it
// lasts, boardlib/waiting.h), then nullptr with errno from the last attempt.
// Every other failure answers at once with nullptr and its errno (ENOENT for
// a missing file). A failure sets the fatal detail (the host path and the
// reason, fatal.h), and each open starts without one.
// A file in a board's work folder (one named MWORK, in any case) is opened
// with SHARE_NO_LINKS whatever the caller asks: that folder is writable by the
// board's own account, and a link planted there must not lead the program's
// writes, cuts or removals to a file outside the board.
FILE* share_open(const char* path, const char* mode, int share_mode);

// True when the DOS path names a file right inside a folder named MWORK.
bool in_board_work_folder(const char* path);

// Takes the lock on [position, position + length) of the stream's file as the
// transfers below do: SHARE_ATTEMPTS attempts with a pause after each refusal.
// True once it is held (also when board.share_installed is 0 or length is 0).
bool share_lock(FILE* stream, uint32_t position, uint32_t length);

// share_lock's counterpart: lets go of what it took.
void share_unlock(FILE* stream, uint32_t position, uint32_t length);

// ---------------------------------------------------------------- the append region
//
// A run holds the append region of USERS.DAT and USERS.SUP, from the first
// byte past the last whole record to the highest offset a lock can name, from
// before it counts the users until its commit or its put-back: every count it
// takes sees one moment, and a careful program's append (the place past the
// end locked while it writes) waits for the run's outcome. Inside the region
// the transfers and share_lock take no lock of their own, on that stream or
// any other of the same file: the region is held already.

constexpr uint32_t APPEND_REGION_END = 0xFFFFFFFFu;

// Takes [from, APPEND_REGION_END) of the stream's file as share_lock does
// (waiting while another program holds part of it); true once held (also
// when board.share_installed is 0). A region the stream held before moves to
// the new start: the bytes it gains are locked before any it loses are let
// go, so that the hold has no moment without them. The hold ends with
// release_append_region or the stream's close.
bool hold_append_region(FILE* stream, uint32_t from);
void release_append_region(FILE* stream);

// Where the stream's held region begins; APPEND_REGION_END when it holds none.
uint32_t held_append_region(FILE* stream);

// Transfer count elements of size bytes at the stream's position under a lock
// of exactly those bytes (while board.share_installed is set and the length is
// not 0). Returns the whole elements transferred, or 0 when the lock stayed
// refused for SHARE_ATTEMPTS attempts (then nothing moved, and the fatal
// detail says which file, and record, stayed locked for how long). locked_write
// flushes inside its lock, and a failed flush counts as nothing written.
uint16_t locked_read(void* buffer, uint16_t size, uint16_t count, FILE* stream);
uint16_t locked_write(const void* buffer, uint16_t size, uint16_t count, FILE* stream);

// locked_read of a long block: the bytes come straight from the file in as
// few host reads as it takes (not a stream buffer's worth at a time), and the
// lock is asked for once: where another program holds any of the bytes,
// nothing moves and 0 comes back at once, with no pause, no line on standard
// error and no fatal detail. For a caller that then reads the block record
// by record, each record waiting as a record does.
uint16_t locked_read_at_once(void* buffer, uint16_t size, uint16_t count, FILE* stream);

// A look at the file taken once the write's lock is held and before anything
// is written (an append checking that its place is still free): a write it
// answers false for moves nothing and returns 0. It may read the file, but
// leaves the stream where it found it.
typedef bool (*UnderLockCheck)(FILE* stream, void* context);

// locked_write, with check asked under the lock first.
uint16_t locked_write_if(const void* buffer, uint16_t size, uint16_t count, FILE* stream, UnderLockCheck check,
                         void* context);

// ---------------------------------------------------------------- locked streams
//
// One stream operation under a lock of the whole file: from offset 0 for the
// file's length on disk when the call starts (while board.share_installed is
// set and that length is not 0), taken with the same SHARE_ATTEMPTS attempts
// and pauses as the block transfers. Apart from a refused lock each result is
// the wrapped stream call's own. Writes are flushed before the unlock, and a
// failed flush is the write's failure. Nothing here reports through the error
// hook.

// The next byte, 0 to 255, or -1 (end of file, error, refused lock).
int16_t locked_getc(FILE* stream);

// Writes the low byte of ch; the byte written, or -1 (error, refused lock).
int16_t locked_putc(int16_t ch, FILE* stream);

// At most size - 1 bytes up to and including a line feed, then a NUL; buffer,
// or nullptr when the file ended before any byte, the stream failed, the lock
// was refused or size is below 1 (then buffer is not written).
char* locked_gets(char* buffer, int16_t size, FILE* stream);

// Writes text without its NUL; not negative on success, -1 on error or a
// refused lock.
int locked_puts(const char* text, FILE* stream);

// Formatted write; the bytes produced, or -1 on error or a refused lock.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((format(printf, 2, 3)))
#endif
int locked_printf(FILE* stream, const char* format, ...);

// Reads a NUL-terminated string of at most max characters into buffer (max + 1
// bytes). The string's own NUL is consumed; a string cut at max leaves its rest
// in the stream; the end of the stream ends the string. Returns the address of
// the terminator in buffer; buffer holding an empty text when the lock was
// refused (nothing read).
char* locked_read_string(char* buffer, uint16_t max, FILE* stream);
