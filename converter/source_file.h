// The Spitfire user file: found under the directory as the operator typed it,
// opened only when it is a regular file, counted in 64 bits, read whole
// record by record.
#pragma once

#include <cstdint>

// Opens spitfire_dir\WORK\SFUSERS.DAT for reading as conversion.source. The
// directory is used as typed where it exists (and found ignoring case where it
// does not); the names below it are found the DOS way. false when it cannot be
// opened: then "Unable to open: PATH\n" is printed, PATH formed from the
// directory upper-cased as the program always names it, and the host path
// and the reason go to standard error.
bool open_source_file(const char* spitfire_dir);

// The Spitfire file as open_source_file opened it (the DOS path it formed).
const char* opened_source_path();

// The whole records of conversion.source (a trailing partial record not
// counted), from its length in 64 bits; "Disk read error: SFUSERS.DAT" when
// the length cannot be read.
int64_t source_record_count();

// Reads source record i (from 0) whole into record (SOURCE_RECORD_SIZE
// bytes); false when it cannot (errno says why, 0 for a record not there
// whole). The stream is read in order, so no seek is made where it already
// stands (a seek drops the read-ahead).
bool read_source_record_into(int64_t i, uint8_t* record);

// read_source_record_into conversion.source_record, or the end of the run
// with "Disk read error: SFUSERS.DAT".
void read_source_record(int64_t i);

// 1 when conversion.source_record is to be converted (its skip byte is 0).
bool live_source_record();
