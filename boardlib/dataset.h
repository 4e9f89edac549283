// The board's file set: openers and counts of the numbered files, the
// single-record files, the numbered-record accessors, and the open and close
// of the whole data set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "boardlib/boardfiles.h"
#include "boardlib/fatal.h"
#include "boardlib/file_table.h"
#include "boardlib/refusals.h"

// Failed transfers of one record are tried this many times in all before the
// run ends with "Disk read error: NAME" or "Disk write error: NAME".
constexpr int RECORD_ATTEMPTS = 10;

// Room for the longest path the host accepts, with the tails formed from a
// directory ("\MWORK\USERS.SUP" and the like) still to be added.
constexpr size_t MAX_DIRECTORY_LENGTH = BOARD_DIR_SIZE - 64;

// Stores dir as the board directory, with the trailing backslash the data
// set's paths expect; false (nothing stored) when it is longer than
// MAX_DIRECTORY_LENGTH.
bool set_board_directory(const char* dir);

// Whether a directory as typed is at most MAX_DIRECTORY_LENGTH long.
bool directory_fits(const char* dir);

// The refusal of a directory that does not fit: "Directory name too long" on
// standard output, and on standard error which one (the "Orvale" or the
// "Spitfire" directory) and by how much.
void refuse_long_directory(const char* which, const char* dir);

// Brings the data set up for the board in board.directory (set by the caller
// first): the sharing service detected, SYSDAT1.DAT read, MCONF.DAT and
// FAREA.DAT counted (and closed again), the supplement size and the
// conference and file-area tables set, USERS.DAT and USERS.SUP left open with
// the users counted, and USERS.IDX (and ALIAS.IDX where aliases are on) loaded
// into their tables when there are users. A missing numbered or index file is
// created empty; SYSDAT1.DAT and MWORK are never created. Every failure ends
// the run through board.error_hook. The first call registers close_board_files
// to run at exit. Before it may create any file, it takes the board's
// USERS.DAT (else SYSDAT1.DAT) as the model of the files it creates, so they
// get that file's owner, group and permission bits where the host allows it.
void open_board_files();

// The same opens, counts, locks, waits and refusals in the same order, but
// neither name index is loaded (board.user_index and board.alias_index stay
// null): for a run that rebuilds them, which a short index must not stop.
void open_board_files_without_indexes();

// The running program's words for the step that mends a name index too short
// for USERS.DAT, or missing ("brelmoxa --reindex DIR rebuilds ..."), told on
// standard error after what was found; empty, as it starts, for none.
void set_index_mend(const std::string& mend);

// Takes the data set down: closes every stream the host layer handed out and
// still has open (the run's, the message files', a text reader's: the
// runtime's close-all), forgets the board's streams, and frees the four
// tables. reader_slots stay as they are; a reader whose stream went this way
// still takes its close (textio.h). Safe to call again, and on a set never
// opened.
void close_board_files();

// Bytes of one USERS.SUP record: a part per conference and per file area.
size_t supplement_record_size(size_t conferences, size_t file_areas);


// Whether a SYSDAT1.DAT record (SYSDAT_RECORD_SIZE bytes) says the board
// keeps aliases: its 16-bit word at ALIASES_ENABLED_OFFSET is not 0.
bool sysdat1_aliases_enabled(const uint8_t* sysdat1_record);

// Whether the board keeps aliases, from board.sysdat1_record as it is now.
bool board_aliases_enabled();

// The path formed from the board directory and a tail such as "\MWORK\USERS.DAT".
std::string board_path(const char* tail);

// The path of a file of the board folder (file_table.h), formed from the board directory.
std::string board_file_path(BoardFileId file);

// The board's folder MWORK, where its user files, indexes and journal lie.
std::string mwork_path();

// Whole records of the stream's file (records of the file's own size) from
// its length on disk, in 32 bits (a trailing partial record not counted);
// the file's read error goes to the error hook when the length cannot be read.
int32_t whole_records(FILE* stream, BoardFileId file);

// Openers of the numbered files: open read-write, create when missing.
void open_mconf();
void open_farea();
void open_users();
void open_users_sup();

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

// What an append found in its record's place, looked at under the record's
// lock before anything was written.
enum SlotState {
  SLOT_FREE,   // the place was free (the record is written)
  SLOT_TAKEN,  // another program's record already stands there: nothing written
  SLOT_SHORT,  // the file ends before the record's place: nothing written
};

// Appends board.user_record as record n of USERS.DAT, provided that under the
// record's lock the file holds exactly n - 1 whole records (a piece of a record
// after them is no one's and is written over). Failures as write_user.
SlotState append_user(int16_t n);

// Writes an all-zero record n of USERS.SUP (board.user_sup_size bytes, the
// tables' parts as empty as write_user_sup writes them after a clear) in one
// transfer under one lock of the whole record. Failures as write_user_sup.
void write_empty_user_sup(int16_t n);

// Users first to first + count - 1 of USERS.DAT into records (count x
// USER_RECORD_SIZE bytes) under one lock of the block, asked for once; where
// that lock is refused, or the block is not all there, record by record, each
// waited for and given up as a read of it alone. board.user_record is left as
// it was. A block of USER_BLOCK_RECORDS is 64 KiB.
constexpr uint16_t USER_BLOCK_RECORDS = 256;
void read_user_block(int16_t first, uint16_t count, uint8_t* records);
