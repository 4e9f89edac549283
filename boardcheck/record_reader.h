// Reading the Spitfire file a block at a time, without ever opening it for
// writing (whole board files are read by boardlib/whole_file.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "boardlib/whole_file.h"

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
