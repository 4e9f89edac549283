// Reading a whole file of the board without ever opening it for writing: the
// board check, and a run that reports what it replaced, must leave the file
// exactly as they found it, so nothing here creates, repairs or locks anything
// beyond a shared read lock.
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

// The length on disk of the file at a DOS path, opened and looked at as
// read_whole_file opens it, without reading a byte of it: for a file of which
// only the length counts, however long it is.
FileRead file_length_of(const std::string& dos_path, int64_t* length);

// The first length bytes of an open stream into *content, each block read
// under its lock; false (content empty) when they could not all be read or
// length is negative (a length that could not be told).
bool read_whole_stream(FILE* stream, int64_t length, FileBytes* content);

// "does not exist", "cannot be read" or "is not a regular file", for a
// message about the file.
const char* file_read_failure(FileRead result);
