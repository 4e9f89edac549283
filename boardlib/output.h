// Standard output as a log keeps it: a run prints a line per user, and a log
// (">log 2>&1") must show a live run's progress and the last line before a
// message without costing a write per line.
//
// On a terminal standard output stays line-buffered: each line shows as it
// is printed. To a file or a pipe it is buffered, and written out
//   - when OUTPUT_BUFFER_BYTES are waiting (the buffer is full),
//   - at the end of a line of many (output_line_done) once OUTPUT_FLUSH_MS
//     have passed since the last write-out, on host_clock_ms,
//   - and wherever flush_output is called: at each of the run's phase lines,
//     before every pause of a wait (so before every "Waiting for" line), before
//     every line on standard error and every fatal message, before the commit
//     and before a stop.
// So a log is never more than a fraction of a second behind the run, and
// where both streams go to one place their lines keep their order. The bytes
// are the same wherever they go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

constexpr size_t OUTPUT_BUFFER_BYTES = 64 * 1024;
constexpr uint64_t OUTPUT_FLUSH_MS = 100;

// At the start of a program, before its first line: buffers standard output
// as above where it is not a terminal.
void buffer_output();

// After a line that may be one of many: writes out what standard output
// holds when the last write-out is OUTPUT_FLUSH_MS old or older. Costs a look
// at the clock, and no system call otherwise.
void output_line_done();

// Writes out what standard output holds, now.
void flush_output();

// A name from a record as it goes to stream: on a terminal with its control
// bytes escaped (escaped_text), so that no record can move the cursor or
// retitle the window; to a file or pipe byte for byte.
std::string shown_name(const std::string& name, FILE* stream);
