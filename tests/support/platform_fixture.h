// What the host layer's tests share on either host.
#pragma once

#include <string>

#include "tests/support/scratch.h"

inline void touch(const std::string& path, const std::string& content = "") { write_file(path, bytes_of(content)); }

// A DOS path below a host directory, formed as the program forms one.
inline std::string dos(const std::string& host_dir, const std::string& tail) { return host_dir + tail; }
