// Reading a whole file of the board without ever opening it for writing: the
// board check, and a run that reports what it replaced, must leave the file
// exactly as they found it, so nothing here creates, repairs or locks anything
// beyond a shared read lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<uint8_t> FileBytes;

enum FileRead { FILE_READ, FILE_MISSING, FILE_UNREADABLE };

// Reads the file at a DOS path whole into *content, under shared locks of the
// bytes read while byte-range locks are in use.
FileRead read_whole_file(const std::string& dos_path, FileBytes* content);

// "does not exist" or "cannot be read", for a message about the file.
const char* file_read_failure(FileRead result);
