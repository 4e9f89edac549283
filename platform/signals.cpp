/*
 * Switches how the program meets a stop signal by installing one handler for the whole set: note
 * the number for later polling, write a prepared line and die, or the host's default. Each switch
 * replaces the one before. The noted number outlives a switch and is cleared only when noting
 * starts again.
 */
#include "platform/signals.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

const int STOP_SIGNALS[] = {SIGINT, SIGTERM,
#if defined(SIGHUP)
                            SIGHUP
#endif
};

// Written by a handler that can interrupt the reader anywhere, hence the type; a later signal
// overwrites an earlier one.
volatile sig_atomic_t noted_signal = 0;

void note_signal(int signal_number) { noted_signal = signal_number; }

const char* at_once_line = nullptr;
size_t at_once_length = 0;

void set_handler(int signal_number, void (*handler)(int)) {
#if defined(_WIN32)
  signal(signal_number, handler);
#else
  // No SA_RESTART: a wait in a retry loop ends at its pause either way.
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
#endif
}

void write_line_and_stop(int signal_number) {
#if defined(_WIN32)
  fwrite(at_once_line, 1, at_once_length, stderr);
#else
  size_t written = 0;
  // A write may be partial: if 30 of 80 bytes go out, the next starts at byte 30 with 50 left. An
  // error ends the loop, so the program still stops.
  while (written < at_once_length) {
    ssize_t n = write(2, at_once_line + written, at_once_length - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
#endif
  signal(signal_number, SIG_DFL);
  // On POSIX the signal is blocked while its handler runs, so this one strikes as the handler
  // returns.
  raise(signal_number);
}

}  // namespace

void host_note_stop_signals() {
  noted_signal = 0;
  for (int signal_number : STOP_SIGNALS) set_handler(signal_number, note_signal);
}

int host_stop_signal() { return noted_signal; }

void host_stop_at_once_on_signal(const char* line, size_t length) {
  // Only the pointer is kept, so the text must outlive the handlers; it is set before they can
  // run.
  at_once_line = line;
  at_once_length = length;
  for (int signal_number : STOP_SIGNALS) set_handler(signal_number, write_line_and_stop);
}

void host_default_stop_signals() {
  for (int signal_number : STOP_SIGNALS) signal(signal_number, SIG_DFL);
}

void host_end_by_signal(int signal_number) {
  signal(signal_number, SIG_DFL);
  raise(signal_number);
  // Reached only if the raise returns, for instance with the signal blocked.
  exit(1);
}

void host_ignore_output_signals() {
#if defined(SIGPIPE)
  signal(SIGPIPE, SIG_IGN);
#endif
#if defined(SIGXFSZ)
  signal(SIGXFSZ, SIG_IGN);
#endif
}

const char* host_signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
#if defined(SIGHUP)
    case SIGHUP: return "SIGHUP";
#endif
    default: return "a signal";
  }
}

int host_removes_open_files() {
#if defined(_WIN32)
  return 0;
#else
  return 1;
#endif
}
