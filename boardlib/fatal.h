// How a run ends on a fatal condition: one fixed message on standard output
// through board.error_hook, and beside it the failure's detail, one line for
// standard error with what the operator needs to mend it (the host path and
// the host's reason, or how long a lock was waited for).
//
// The library notes a detail where it gives up: share_open when an open
// fails, a lock loop when it stops waiting. That note is pending: it belongs
// to the failure being found, and each open, lock or record transfer starts
// without one, so a failure handled quietly never lends its reason to a later
// message. A report binds the message and the pending detail (or a detail of
// its own) into the failure being reported, which nothing after it changes:
// a hook may open and close files (to put the board back, say) and still
// tells the detail of the failure that called it.
#pragma once

#include <string>

// The fatal message of memory that runs out.
constexpr char NOT_ENOUGH_MEMORY[] = "Not enough memory!";


// Reports a fixed fatal message through board.error_hook, with the pending
// detail. Should a hook ever return, the run still ends here: nothing after a
// fatal condition may go on.
[[noreturn]] void report_fatal(const char* message);

// Reports message through the error hook with detail as its detail.
[[noreturn]] void report_fatal_with_detail(const char* message, const std::string& detail);

// The pending detail: set where the library gives up, cleared where an
// operation that may set it starts.
void set_fatal_detail(const std::string& detail);

// Forgets the pending detail and the failure reported (for a process that
// goes on after a hook of its own has thrown).
void clear_fatal_detail();

// The detail of the failure being reported, or, before any report, the
// pending one ("" for none).
const std::string& fatal_detail();

// Prints fatal_detail(), if there is one, as one line on standard error in
// its one form (standard_error.h), begun as begin_line_after_message begins it.
void print_fatal_detail();

// Before the first line on standard error after a fatal message, which ends
// without a line break: flushes standard output and, where both streams end
// up in one place (a terminal, or one log file or pipe as with ">log 2>&1"),
// breaks the line there, so that the next line starts on a line of its own.
void begin_line_after_message();
