// Pieces of the report lines that both uses print.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The line both uses print when the directory they are given is longer than
// the board's paths allow.
constexpr char DIRECTORY_TOO_LONG[] = "Unreadable: the directory name is too long";

// A text taken from a record, quoted and fit for one line of output: control
// bytes become \xNN, a backslash becomes \\, the bytes from 0x80 up become the
// characters code page 437 (the board's DOS code page) shows for them, in
// UTF-8; every other byte stays as it is.
std::string quoted(const std::string& text);

// 1, 1 and 4, 1, 4 and 7
std::string number_list(const std::vector<int64_t>& numbers);

// "1 entry", "2 entries": count followed by the singular or the plural word.
std::string counted(int64_t count, const char* singular, const char* plural);

// A message of the run as the report lines quote it: ("Too many users: USERS.DAT").
std::string run_message(const std::string& message);

// "1 user", "2 users".
std::string users_counted(int64_t users);

// A count as the grouped report lines show it: 21033 is "21,033".
std::string grouped_number(int64_t count);

// A count and the singular or the plural word, the count grouped.
std::string grouped_count(int64_t count, const char* singular, const char* plural);

// ASCII letters to lower case: names compared the way a caller types them.
std::string folded(const std::string& text);

// The first few of many things a line lists, then how many are left out.
constexpr size_t LISTED_ITEMS = 3;

// The first items of count things: "a, b and c", or "a, b, c and 21,033 more".
std::string listed(const std::vector<std::string>& items, int64_t count);

// ---------------------------------------------------------------- what is listed

// What the operator asked to see of a report. Lines that stop the look
// (Unreadable:, Busy:) and the summary are printed whatever is asked.
struct Listing {
  bool quiet = false;       // --quiet: problems, warnings, what the journal means, and the summary only
  int64_t max_lines = -1;   // --max-lines N: of each kind of line listed once per user or per
                            // record, at most the first N; -1 for every one
};

void set_listing(const Listing& listing);

// Prints line, unless --quiet leaves its kind (the text up to its first ": ") out.
void print_line(const std::string& line);

// The kinds of line that come once per user or per record, and so may run to
// thousands of lines on a big board.
enum ListedKind { LISTED_SHARED_NAME, LISTED_CONVERT, LISTED_SKIP, LISTED_ON_BOARD, LISTED_RECORD_WARNING, LISTED_KINDS };

// The lines --max-lines never cuts short.
constexpr ListedKind EVERY_LINE_LISTED = LISTED_KINDS;

// Prints line, of kind, as print_line does, unless --max-lines has printed as
// many of its kind already; the lines left out are counted.
void print_listed(ListedKind kind, const std::string& line);

// Prints line, of kind, unless --quiet is asked and kept_by_quiet is not, or
// --max-lines has printed as many of its kind already.
void print_kept(const std::string& line, bool kept_by_quiet, ListedKind kind);

// For each kind that --max-lines cut short, in the order of ListedKind, one
// line: "Not listed: 928 more Shared name lines (--max-lines 4)".
void print_not_listed();
