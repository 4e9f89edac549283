#include "boardlib/output.h"

#include <cstdio>

#include "common/shown_text.h"
#include "platform/clock.h"
#include "platform/platform.h"

namespace {

// The runtime's own buffer would be its default size whatever size is asked
// for, so the buffer is given.
char output_buffer[OUTPUT_BUFFER_BYTES];

uint64_t last_written_ms = 0;

}  // namespace

void buffer_output() {
  fflush(stdout);
  last_written_ms = host_clock_ms();
  if (host_is_terminal(stdout)) return;
  setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
}

void output_line_done() {
  uint64_t now = host_clock_ms();
  if (now - last_written_ms < OUTPUT_FLUSH_MS) return;
  fflush(stdout);
  last_written_ms = now;
}

void flush_output() {
  fflush(stdout);
  last_written_ms = host_clock_ms();
}

namespace {

// Asked once for each standard stream: a run prints a name per user, and
// needs no system call of its own for each.
bool shows_on_terminal(FILE* stream) {
  static const bool output = host_is_terminal(stdout) != 0;
  static const bool errors = host_is_terminal(stderr) != 0;
  if (stream == stdout) return output;
  if (stream == stderr) return errors;
  return host_is_terminal(stream) != 0;
}

}  // namespace

std::string shown_name(const std::string& name, FILE* stream) {
  return shows_on_terminal(stream) ? escaped_text(name) : name;
}
