/*
 * Keeps one failure state for the whole process and ends the run from it. A detail noted
 * beforehand waits as pending until a report copies it over, calls the error hook and exits with
 * status 1. While a report is under way, newly noted details change only the pending text, so
 * printing still shows the reported one.
 */
#include "boardlib/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boardlib/boardfiles.h"
#include "boardlib/standard_error.h"
#include "platform/platform.h"

namespace {

struct Failures {
  std::string pending;
  bool reporting = false;
  std::string reported_detail;
};

Failures& failures() {
  static Failures* kept = new Failures;  // still there for exit-time hooks
  return *kept;
}

[[noreturn]] void report(const char* message, const std::string& detail) {
  Failures& f = failures();
  // The copy must come before pending is cleared, since report_fatal passes a reference to pending
  // itself.
  f.reported_detail = detail;
  f.reporting = true;
  f.pending.clear();
  board.error_hook(message);
  exit(1);
}

}  // namespace

void fatal_error(const char* format, ...) {
  // Longer text is cut to 1023 bytes, and the error hook is not called on this path.
  char message[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  fwrite(message, 1, strlen(message), stdout);
  print_fatal_detail();
  exit(1);
}

void report_fatal(const char* message) { report(message, failures().pending); }

void report_fatal_with_detail(const char* message, const std::string& detail) { report(message, detail); }

void set_fatal_detail(const std::string& detail) { failures().pending = detail; }

void clear_fatal_detail() {
  Failures& f = failures();
  if (!f.pending.empty()) f.pending.clear();
  if (!f.reported_detail.empty()) f.reported_detail.clear();
  f.reporting = false;
}

const std::string& fatal_detail() {
  const Failures& f = failures();
  return f.reporting ? f.reported_detail : f.pending;
}

void begin_line_after_message() {
  fflush(stdout);
  if (host_same_output(stdout, stderr)) fputc('\n', stderr);
}

void print_fatal_detail() {
  fflush(stdout);
  const std::string& detail = fatal_detail();
  if (detail.empty()) return;
  begin_line_after_message();
  // The detail goes in as an argument, so a percent sign in a path is printed as it stands.
  print_error_line("%s", without_program_name(detail).c_str());
}
