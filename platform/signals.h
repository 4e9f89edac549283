// The signals a program that changes the board meets: the stop signals
// (SIGINT, SIGTERM and, where the host has it, SIGHUP), which a run turns into
// a put-back at its next safe point, and the output signals (SIGPIPE,
// SIGXFSZ), which must never end a run.
#pragma once

#include <cstddef>

// From now on a stop signal is noted instead of ending the program;
// host_stop_signal tells which one came (0 while none has).
void host_note_stop_signals();
int host_stop_signal();

// From now on a stop signal writes line (formed beforehand: a handler may
// only write it out) to standard error at once and ends the program by that
// signal, there and then.
void host_stop_at_once_on_signal(const char* line, size_t length);

// Stop signals end the program again, as the host's default does.
void host_default_stop_signals();

// Ends the program by signal_number as the host's default would.
[[noreturn]] void host_end_by_signal(int signal_number);

// A closed output pipe and a file size limit become write errors.
void host_ignore_output_signals();

// "SIGINT", "SIGTERM", "SIGHUP", or "a signal".
const char* host_signal_name(int signal_number);

// 1 where a file that a stream holds open can be removed in one step (the
// journal's removal is then the commit); 0 where the commit takes two
// steps: the journal marked committed, then removed.
int host_removes_open_files();
