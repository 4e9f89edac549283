#include "boardlib/output.h"

#include <cstdio>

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
