#include "boardlib/standard_error.h"

#include <cstdarg>
#include <cstdio>

#include "boardlib/output.h"

namespace {

const char* running_program = "brelmoxa";

}  // namespace

void set_program_name(const char* name) { running_program = name; }

const char* program_name() { return running_program; }

// Written whole, in one call: standard error is unbuffered, and a line
// written in pieces could be split by another writer of the same terminal.
void print_error_line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string line = std::string(running_program) + ": ";
  size_t start = line.size();
  if (length > 0) {
    line.resize(start + static_cast<size_t>(length) + 1);
    vsnprintf(&line[start], static_cast<size_t>(length) + 1, format, again);
    line.resize(start + static_cast<size_t>(length));
  }
  va_end(again);
  line += '\n';
  // Standard output may be buffered (boardlib/output.h): what it holds is
  // written out first, so that a log of both streams keeps their order.
  flush_output();
  fwrite(line.data(), 1, line.size(), stderr);
  fflush(stderr);
}

std::string without_program_name(const std::string& text) {
  std::string prefix = std::string(running_program) + ": ";
  return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
}
