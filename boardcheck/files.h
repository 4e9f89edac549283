// Reading whole files of a board without ever opening one for writing: the
// check must leave the board exactly as it found it, so nothing here creates,
// repairs or locks anything beyond a shared read lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

typedef std::vector<uint8_t> FileBytes;

// FILE_NOT_REGULAR: a folder, a device or a FIFO stands there; it is never
// opened, since opening a FIFO would wait for a writer.
enum FileRead { FILE_READ, FILE_MISSING, FILE_UNREADABLE, FILE_NOT_REGULAR };

// Reads the file at a DOS path whole into *content, under shared locks of the
// bytes read while byte-range locks are in use.
FileRead read_whole_file(const std::string& dos_path, FileBytes* content);

// "does not exist", "cannot be read" or "is not a regular file", for a
// message about the file.
const char* file_read_failure(FileRead result);

// Stores dir as the board directory with the trailing backslash the data set's
// paths expect; false when it is too long for the directory buffer.
bool set_board_directory(const char* dir);

// A file of fixed-size records read in order a block at a time, so that
// memory stays the same whatever its size: the Spitfire user file, which the
// conversion too reads without locks (it is no file of the board's, and may
// be longer than a 32-bit lock reaches).
struct RecordReader {
  FILE* stream = nullptr;
  size_t record_size = 0;
  int64_t length = 0;   // the file's length when opened
  int64_t records = 0;  // its whole records
  FileBytes block;
  int64_t block_first = 0;  // the record the block starts with
  int64_t block_records = 0;
};

// Opens dos_path for reading; FILE_MISSING or FILE_UNREADABLE when it cannot.
FileRead open_record_reader(const std::string& dos_path, size_t record_size, RecordReader* reader);

// Record i (from 0, below records), or nullptr when it cannot be read. Reading
// in ascending order reads each block once.
const uint8_t* record_at(RecordReader& reader, int64_t i);

void close_record_reader(RecordReader& reader);
