// A conference's message base: its pointer file (Mnnnn.PTR, 239-byte records),
// its index file (Mnnnn.IDX, 16-byte records in ascending order of a signed
// 32-bit key) and its text file (Mnnnn.TXT), all in the board's MWORK folder.
//
// Every operation but the openers works on the file of the conference opened
// last for that file; the pointer and the index file may belong to different
// conferences at the same time, and each one's retries reopen its own.
#pragma once

#include <cstdint>

// Openers: open read-write, or create the file empty when it is missing. An
// opener replaces the stream in board without closing the one it held: a
// caller moving to another conference closes that first.
void open_conf_ptr(int16_t conf);
void open_conf_idx(int16_t conf);
void open_conf_txt(int16_t conf);

// Record n (from 1) moved between the file and board.conf_ptr_record or
// board.conf_idx_record, with the bounded retries of every numbered file.
void read_conf_ptr(int16_t n);
void write_conf_ptr(int16_t n);
void read_conf_idx(int16_t n);
void write_conf_idx(int16_t n);

// Whole records on disk. Record numbers are 16-bit, so a longer file counts
// as 32767 records and what lies beyond is never addressed.
int16_t count_conf_ptr_records();
int16_t count_conf_idx_records();

// Number of a record whose key equals key, or -1.
int16_t find_conf_idx(int32_t key);
// Number of a record whose key equals key, else of the first record whose key
// is greater; -1 when there is none.
//
// Both searches read one record per probe, each under its own lock and
// nothing cached, and leave the record probed last in board.conf_idx_record.
int16_t find_conf_idx_at_or_after(int32_t key);
