// The bytes of a sample or fixture file, and the two file-system steps that
// lay such files out: shared by the sample generator and the test suite.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

// Writes bytes as the whole file at path, creating or emptying it; throws
// std::runtime_error, with the host's reason, when the file cannot be opened,
// written or closed.
void write_file(const std::string& path, const Bytes& bytes);

// Makes the folder at path and every missing folder above it; throws
// std::runtime_error, with the host's reason, when it cannot.
void make_dir(const std::string& path);
