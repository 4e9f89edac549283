// The host's stand-in for the DOS file services the board files were designed
// around: share-mode opens on DOS paths, byte-range locks that never wait, the
// length and the last-write time of an open file, and a millisecond pause.
//
// Nothing outside this folder talks to the host's file API. Every stream handed
// out here is an ordinary FILE*; the layer remembers which descriptor stands
// behind it so that locks, lengths and times reach the right open file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// DOS sharing modes as the open call takes them.
constexpr int SHARE_DENY_WRITE = 32;
constexpr int SHARE_DENY_NONE = 64;

// Map a DOS path onto the host. Backslashes and slashes both separate, runs of
// separators count as one, and each component is looked up exactly first, then
// ignoring ASCII case (the first match in byte order of names). A component
// that matches nothing is kept as formed, so a file created through the mapped
// path gets the name the program formed. Where the host's own paths are DOS
// paths, this is the path as formed.
std::string host_map_path(const char* dos_path);

// Open a stream on a DOS path. mode is "rb", "wb", "r+b" or "w+b" (the "b" may be
// left out; streams are always binary); an "x" added to "w" or "w+" creates the
// file only when it does not exist yet, and fails with EEXIST otherwise. share_mode is enforced against other
// programs where the host has share modes, and only recorded where it has
// none. Returns nullptr on failure with errno set; errno is ENOENT exactly when
// the file or a directory on its path does not exist (or the name cannot
// exist), and something else for every other failure, a file that another
// program holds included.
FILE* host_open(const char* dos_path, const char* mode, int share_mode);

// Moves the stream to offset bytes from the start of its file without reading
// anything: what the stream holds buffered is written out (and read-ahead is
// dropped) first. stdio's own seek reads the block around the new position,
// which would hand a locked read bytes taken before its lock was granted (a
// record half rewritten by another program among them) and cost every record
// write a read. 0 on success, -1 on failure.
int host_seek(FILE* stream, int64_t offset);

// 1 where byte-range locks are available (every host the program builds for
// has them).
int host_sharing_available();

// Lock [offset, offset + length) of the stream's file without waiting:
// exclusive, except where the host's exclusive locks need a writable
// descriptor; there a read-only stream takes a shared one. Returns 0
// when the lock is held, -1 when it was refused or could not be taken. A length
// of 0 locks nothing and succeeds.
// Once the lock is held, whatever the stream had read ahead is dropped (and
// pending writes go out): bytes read before the lock may be another program's
// half-written record, so what is read under the lock comes from the file.
int host_lock(FILE* stream, uint32_t offset, uint32_t length);
int host_unlock(FILE* stream, uint32_t offset, uint32_t length);

// Length of the stream's file on disk (bytes still buffered in the stream are
// not counted), or -1.
int64_t host_length(FILE* stream);

// Cut the stream's file to length bytes. 0 on success, -1 on failure.
int host_truncate(FILE* stream, int64_t length);

// Last-write date and time of an open file.
struct HostFileTime {
  int64_t seconds;
  int64_t nanoseconds;
};
int host_get_time(FILE* stream, HostFileTime* time);
int host_set_time(FILE* stream, const HostFileTime* time);

// 1 when dos_path names the very file that stream has open, 0 otherwise
// (including when dos_path does not exist).
int host_same_file(FILE* stream, const char* dos_path);

// Write out what the stream holds buffered and make the file's bytes and length
// durable: they survive a power loss once this returns 0. -1 on failure.
int host_sync(FILE* stream);

// Make the directory entries of the directory at dos_path durable (a file
// created or removed there survives a power loss). 0 on success (also where
// the host makes directory changes durable by itself), -1 on failure.
int host_sync_directory(const char* dos_path);

// Remove the file at dos_path. A stream another part of the program still has
// open on it stays usable until closed (and so do its locks). 0 on success;
// -1 with errno ENOENT when there is no such file, another errno otherwise.
int host_remove(const char* dos_path);

// Bytes the file system holding the directory dos_path can still give this
// program, or -1 when the host cannot tell.
int64_t host_free_space(const char* dos_path);

// What stands at dos_path, asked without opening it: nothing, a regular file,
// or something else (a folder, a device, a FIFO). A path the host cannot look
// at (a folder on it not searchable) counts as nothing there.
enum HostFileKind { HOST_NO_FILE, HOST_REGULAR_FILE, HOST_OTHER_FILE };
HostFileKind host_file_kind(const char* dos_path);

// 1 when this program may open the file at dos_path for writing, or, where
// nothing is there yet, may create a file of that name in its folder; 0 when
// the host would refuse (or the folder does not exist). Asked of the host's
// permission check, without opening or creating anything. It answers for the
// permissions alone: on POSIX a program run as root passes every permission
// check (a read-only file system still refuses it), and where the host has
// ACLs or share modes the open itself may still be refused.
int host_may_write(const char* dos_path);

// Close every stream that host_open handed out and that is still open: the
// runtime's close-all. The standard streams are left alone.
void host_close_all();

// The pause of every retry loop. Production waits really sleep; tests replace
// the pointer to count pauses instead.
extern void (*host_pause)(unsigned milliseconds);
void host_sleep_ms(unsigned milliseconds);
