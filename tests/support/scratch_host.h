// The part of the scratch helpers that differs between hosts; each host has a
// file of its own behind these (and behind run_program).
#pragma once

#include <cstdint>
#include <string>

// A new, empty directory under the system's temporary folder, made for the
// caller alone.
std::string make_scratch_directory();

// The last-write time of a file or folder, in nanoseconds since 1970, as
// finely as the file system keeps it. Throws when it cannot be read.
int64_t last_write_ns(const std::string& path);

// Sets the last-write time of a file or folder to a moment since 1970.
// Throws when it cannot be set.
void set_last_write(const std::string& path, int64_t seconds, long nanoseconds = 0);
