// Standard error's one form, for every program built on the library: each
// line begins with the running program's name and a colon ("brelmoxa: ",
// "boardcheck: "), says one thing and ends its line; a host's reason in it is
// in lower case, as host_reason gives it. Standard output stays the
// program's own and takes no prefix.
#pragma once

#include <string>

// Set once, at the start of a program's main; "brelmoxa" until then.
void set_program_name(const char* name);
const char* program_name();

// "NAME: ", the formatted text and a line break, flushed at once, after what
// standard output holds is written out (a log of both keeps their order). The format
// is checked as the host's printf takes it (on Windows without %zu and the
// like: give sizes as text).
[[gnu::format(printf, 1, 2)]] void print_error_line(const char* format, ...);

// text without a leading "NAME: " of the running program, for a text that is
// printed through print_error_line but may have been worded with it already.
std::string without_program_name(const std::string& text);
