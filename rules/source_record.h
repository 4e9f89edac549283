// The Spitfire user file: its record layout, which records are converted, and
// where the run finds the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t SOURCE_RECORD_SIZE = 315;
constexpr size_t SOURCE_SKIP_OFFSET = 268;

typedef uint8_t SpitfireUserRecord[SOURCE_RECORD_SIZE];

// True when the record is converted: its skip byte is 0.
bool source_record_live(const uint8_t* record);

// The source file as the run opens it: the Spitfire directory as typed (the
// host finds the names below it the DOS way), then "\WORK\SFUSERS.DAT".
std::string source_file_path(const char* spitfire_directory);

// The source file as the run names it in its messages: the Spitfire directory
// upper-cased, then "\WORK\SFUSERS.DAT".
std::string source_file_name(const char* spitfire_directory);
