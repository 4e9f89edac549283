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

#include "platform/pause.h"
#include "platform/share_modes.h"


// Map a DOS path onto the host. Backslashes and slashes both separate, runs of
// separators count as one, and each component is looked up exactly first, then
// ignoring ASCII case (the first match in byte order of names). A component
// that matches nothing is kept as formed, so a file created through the mapped
// path gets the name the program formed. Where the host's own paths are DOS
// paths, this is the path as formed.
std::string host_map_path(const char* dos_path);

// The host path of dos_path (as host_map_path gives it) made absolute from the
// working folder, for messages that must still make sense from another one.
std::string host_absolute_path(const char* dos_path);

// Open a stream on a DOS path. mode is "rb", "wb", "r+b" or "w+b" (the "b" may be
// left out; streams are always binary); an "x" added to "w" or "w+" creates the
// file only when it does not exist yet, and fails with EEXIST otherwise. share_mode is enforced against other
// programs where the host has share modes, and ignored where it has none
// (there the byte-range locks are all that other programs meet). Returns nullptr on failure with errno set; errno is ENOENT exactly when
// the file or a directory on its path does not exist (or the name cannot
// exist), and something else for every other failure, a file that another
// program holds included (host_open_busy tells those apart).
// Only a regular file (or a link to one) is opened: a directory fails with
// EISDIR, anything else (a FIFO, a device, a socket) with ENXIO, at once; no
// open ever waits for a FIFO's other end. A file this call creates gets the
// creation model's owner, group and permission bits (host_take_creation_model).
// With SHARE_NO_LINKS in share_mode, a symbolic link in the last component
// (dangling or not) fails with ELOOP and a file with more than one name with
// EMLINK, both at once; a mode that empties the file ("w", "w+") empties it
// only once it is known to be neither.
FILE* host_open(const char* dos_path, const char* mode, int share_mode);

// 1 when errno from a failed host_open means the file is busy, so that waiting
// may mend it (POSIX: EBUSY, ETXTBSY, EAGAIN; Windows: a sharing or lock
// violation, given as EBUSY); 0 for every failure that waiting cannot mend
// (missing, permission, a read-only file system, a directory, not a regular
// file, a loop of links, a name too long, too many open files).
int host_open_busy(int error);

// Why the last host_open on this thread that failed did so, for the operator:
// the host path it tried and the host's reason in words, as one line without
// a line break ("/srv/bbs/MWORK/USERS.DAT: permission denied"). Empty until an
// open has failed.
std::string host_open_failure();

// The same reason in words alone, without the host path ("permission
// denied"), for a message that names the file itself.
std::string host_open_failure_reason();
// The host's reason for an errno value, in the words of host_open_failure
// ("no space left on the device", "permission denied").
std::string host_reason(int error);

// The last component of the DOS path the stream was opened with, as formed
// ("USERS.DAT"): the board's own name of the file. Empty for a stream that
// host_open did not hand out.
std::string host_stream_name(FILE* stream);

// From now on every file that host_open creates (and only those: a file that
// was there already is left as it is) gets the owner, group and permission
// bits that the file at dos_path has now, as far as the host lets this
// program give them; what it refuses is left at the host's default. Returns 1
// when that file was taken as the model, 0 when it cannot be looked at (the
// model stays as it was). Where created files inherit their folder's
// permissions by themselves (Windows), nothing is taken and 0 is returned.
int host_take_creation_model(const char* dos_path);

// Created files get the host's defaults again.
void host_drop_creation_model();

// 1 when the stream is a terminal.
int host_is_terminal(FILE* stream);

// Writes length bytes of text to standard error at once, past any buffer:
// safe inside a signal handler.
void host_write_to_standard_error(const char* text, size_t length);

// 1 when the two streams end up in one place: one open file or pipe (as with
// ">log 2>&1"), or terminals both. Looks at the streams only, never at a
// board file, so no call of the host call table is spent on it.
int host_same_output(FILE* one, FILE* other);

// Moves the stream to offset bytes from the start of its file without reading
// anything: what the stream holds buffered is written out (and read-ahead is
// dropped) first. stdio's own seek reads the block around the new position,
// which would hand a locked read bytes taken before its lock was granted (a
// record half rewritten by another program among them) and cost every record
// write a read. 0 on success, -1 on failure.
int host_seek(FILE* stream, int64_t offset);

// From here on every block of memory of 64 KiB or more that the program asks
// for is a mapping of its own, given back to the host when it is freed: what
// a pass before the run freed is not kept in the program's size for the rest
// of the run (the allocator would otherwise raise that bound as blocks are
// freed, and keep later ones). Where the host's allocator cannot be told, it
// does nothing.
void host_give_back_freed_blocks();

// Reads length bytes at offset of the stream's file straight into buffer,
// past the stream's own buffer (dropped first, as host_seek drops it): a long
// block in as few host reads as the host takes, where the stream would read
// it a buffer's worth at a time. The stream then stands past the bytes read.
// The bytes read (fewer at the end of the file), or -1 with nothing read.
int64_t host_read_at(FILE* stream, int64_t offset, void* buffer, size_t length);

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

// Which process holds a lock, for the operator's messages. The holder marks
// its file at offset with a lock that names its owner (on POSIX a classic
// fcntl lock, which F_GETLK reports with its owner's process id, as it does
// not for the open-file locks above). The mark guards nothing: a mark that
// cannot be taken changes nothing else. A host that cannot tell (Windows)
// takes none.
void host_mark_holder(FILE* stream, uint32_t offset);
// The process id that the mark at offset names, or 0 where none can be told.
long host_holder_of_mark(FILE* stream, uint32_t offset);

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

// What closing the stream would report, without closing it (a file on a
// network share may report a failed write only at its close): the stream and
// its locks stay as they are. 0 when nothing failed, -1 otherwise.
int host_check_close(FILE* stream);

// Make the directory entries of the directory at dos_path durable (a file
// created or removed there survives a power loss). 0 on success (also where
// the host makes directory changes durable by itself), -1 on failure.
int host_sync_directory(const char* dos_path);

// Remove the file at dos_path. A stream another part of the program still has
// open on it stays usable until closed (and so do its locks). 0 on success;
// -1 with errno ENOENT when there is no such file, another errno otherwise.
int host_remove(const char* dos_path);

// Removes the file at dos_path that stream has open, and closes the stream.
// No other program finds the file unheld meanwhile: on POSIX the name goes
// while the stream still holds its locks; where an open file cannot be
// removed, it is emptied and flushed before the stream lets go of it. The
// stream is closed in every case. 0 on success, -1 when the file could not be
// removed.
int host_remove_open(FILE* stream, const char* dos_path);

// Bytes the file system holding the directory dos_path can still give this
// program, or -1 when the host cannot tell.
int64_t host_free_space(const char* dos_path);

// What stands at dos_path, asked without opening it: nothing, a regular file,
// or something else (a folder, a device, a FIFO). A path the host cannot look
// at (a folder on it not searchable) counts as nothing there.
enum HostFileKind { HOST_NO_FILE, HOST_REGULAR_FILE, HOST_OTHER_FILE };
HostFileKind host_file_kind(const char* dos_path);

// What stands at dos_path when a folder is looked for there (a trailing
// separator changes nothing): a folder (or a link to one), something else (a
// file, a device, a FIFO), nothing (no such entry, or a component on the way
// that is no folder), or what the host will not show, errno saying why (a
// folder on the way that may not be searched, a loop of links). Asked without
// opening anything.
enum HostFolderKind { HOST_FOLDER, HOST_NOT_A_FOLDER, HOST_NO_SUCH_FOLDER, HOST_FOLDER_UNSEEN };
HostFolderKind host_folder_kind(const char* dos_path);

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

// A number naming the stream for as long as it stays open, never given to
// any other stream; 0 when stream is not a stream host_open handed out or is
// closed by now. A part of the program that keeps a stream across a close-all
// takes it at the open, and asks again before it uses or closes the stream:
// the runtime hands a closed stream's FILE to the next open, so the pointer
// alone cannot tell.
uint64_t host_stream_serial(FILE* stream);
