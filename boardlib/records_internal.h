// The library's own machinery, for its .cpp files and for tests that take it
// apart: the numbered-record engine every numbered file shares. A caller of
// the library needs none of it: the face is dataset.h, index.h, msgbase.h,
// textio.h, share.h, file_table.h and boardfiles.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "boardlib/dataset.h"
#include "boardlib/fatal.h"
#include "boardlib/file_table.h"

// One block of a record: count elements of size bytes at buffer.
struct RecordPart {
  uint8_t* buffer;
  uint16_t size;
  uint16_t count;
};

// The numbered-record discipline that every numbered file shares: on every
// attempt but the first close *stream and run reopen (which sets *stream again),
// seek to (n - 1) * record_size, move each part with a count above 0 under its
// own lock. After RECORD_ATTEMPTS failed attempts, or at once for n below 1,
// the run ends with the file's "Disk read error: NAME" or "Disk write error: NAME".
void transfer_record(FILE** stream, void (*reopen)(), BoardFileId file, bool writing,
                     int16_t n, size_t record_size, const RecordPart* parts, int part_count);

// transfer_record for a record of one part at buffer, of the file's record
// size: reads it when writing is false, writes it when true.
void move_whole_record(FILE** stream, void (*reopen)(), BoardFileId file, bool writing, int16_t n,
                       uint8_t* buffer);

// Records first to first + count - 1 of a numbered file into records (count
// records of the file's size), each as move_whole_record would read it. Read in one
// transfer under one lock of exactly their bytes, asked for once
// (locked_read_at_once): to other programs the same promise as a lock of each
// record while it is read. Where that lock is refused (another program holds
// one of the records) or the block cannot be read whole in that one attempt
// (it reaches past the file's end, a transfer fails), the block is read
// record by record with move_whole_record, so that each record is waited
// for, tried again and given up exactly as a read of that record alone: its
// own "Waiting for NAME record N" lines and its own "Disk read error: NAME".
// Record numbers past MAX_RECORD_NUMBER, or below 1, end the run with that
// message at once. The stream's position afterwards is unspecified.
void read_record_block(FILE** stream, void (*reopen)(), BoardFileId file, int16_t first, uint16_t count,
                       uint8_t* records);

// Opens a file the way the numbered files are opened: read-write, or created
// empty when it does not exist; the error hook gets the file's "Unable to
// open" message otherwise.
FILE* open_or_create(const std::string& path, BoardFileId file);
