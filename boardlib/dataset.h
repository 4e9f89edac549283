// The board's file set: openers and counts of the numbered files, the
// single-record files, the numbered-record accessors, and the open and close
// of the whole data set.
#pragma once

#include <cstdint>
#include <string>

#include "boardlib/boardfiles.h"

// Failed transfers of one record are tried this many times in all before the
// run ends with "Disk read error: NAME" or "Disk write error: NAME".
constexpr int RECORD_ATTEMPTS = 10;

// Opens the board's data set. Before it may create any file, it takes the
// board's USERS.DAT (else SYSDAT1.DAT) as the model of the files it creates,
// so they get that file's owner, group and permission bits where the host
// allows it.
void open_board_files();
void close_board_files();

// Reports a fixed fatal message through board.error_hook. Should a hook ever
// return, the run still ends here: nothing after a fatal condition may go on.
[[noreturn]] void report_fatal(const char* message);

// ---------------------------------------------------------------- fatal detail
//
// A fatal message stays one fixed line on standard output ("Unable to open:
// USERS.DAT"). What the operator needs besides, the host path and the host's
// reason, or how long a lock was waited for, is the message's detail: one line
// for standard error. The library sets it where it gives up: share_open when
// an open fails (the host path and reason; cleared again by an open that
// succeeds), a lock loop when it gives up ("USERS.DAT record 3 stayed locked
// by another program: gave up after 600 s of waiting"); a caller sets it
// before report_fatal for a message of its own.
//
// Every error hook prints it after the message: fatal_error does so itself;
// a hook of the program's own calls print_fatal_detail (or reads
// fatal_detail) first thing, before it opens or closes any file, since a
// successful open clears the detail.

// Sets the detail of the next fatal message; empty for none.
void set_fatal_detail(const std::string& detail);
void clear_fatal_detail();

// The detail now set ("" for none).
const std::string& fatal_detail();

// Prints the detail, if one is set, as one line on standard error: after a
// line break when standard output is a terminal (the fatal message ends
// without one), after flushing standard output.
void print_fatal_detail();

// Reports message through the error hook with detail set.
[[noreturn]] void report_fatal_with_detail(const char* message, const std::string& detail);

// The path formed from the board directory and a tail such as "\MWORK\USERS.DAT".
std::string board_path(const char* tail);

// Openers of the numbered files: open read-write, create when missing.
void open_mconf();
void open_farea();
void open_users();
void open_users_sup();

// Whole records of the stream's file from its length on disk, in 32 bits (a
// trailing partial record not counted); read_error goes to the error hook
// when the length cannot be read.
int32_t whole_records(FILE* stream, size_t record_size, const char* read_error);

// Whole records in the open file, from its length on disk.
uint16_t count_conferences();
uint16_t count_file_areas();
uint16_t count_users();

// Single-record files, moved whole between the file and their buffer.
void read_sysdat1();
void write_sysdat1();
void read_sysdat2();
void write_sysdat2();
void read_node();
void write_node();
void read_doors_tmp(const char* dir);
void write_doors_tmp(const char* dir);

// Numbered records, n from 1.
void read_conference(int16_t n);
void write_conference(int16_t n);
void read_file_area(int16_t n);
void write_file_area(int16_t n);
void read_user(int16_t n);
void write_user(int16_t n);
void read_user_sup(int16_t n);
void write_user_sup(int16_t n);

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
// the run ends with "Disk read error: NAME" or "Disk write error: NAME".
void transfer_record(FILE** stream, void (*reopen)(), const char* name, bool writing,
                     int16_t n, size_t record_size, const RecordPart* parts, int part_count);

// Opens a file the way the numbered files are opened: read-write, or created
// empty when it does not exist; the error hook gets failure_message otherwise.
FILE* open_or_create(const std::string& path, const char* failure_message);
