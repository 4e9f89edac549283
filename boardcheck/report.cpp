/*
 * Words the counts and lists of the report and prints its lines, keeping track of those held back.
 * set_listing stores the options and clears the counters, so it belongs before the first line. The
 * printing functions share that state through print_kept. print_not_listed comes last, as it tells
 * the counts reached so far.
 */
#include "boardcheck/report.h"

#include <cstdio>

#include "boardlib/output.h"
#include "common/shown_text.h"


std::string quoted(const std::string& text) { return "\"" + escaped_text(text) + "\""; }

std::string number_list(const std::vector<int64_t>& numbers) {
  std::vector<std::string> shown;
  for (int64_t number : numbers) shown.push_back(std::to_string(number));
  return listed(shown, static_cast<int64_t>(shown.size()));
}

std::string counted(int64_t count, const char* singular, const char* plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

std::string run_message(const std::string& message) { return "(\"" + message + "\")"; }

std::string users_counted(int64_t users) { return counted(users, "user", "users"); }

std::string grouped_number(int64_t count) {
  std::string digits = std::to_string(count < 0 ? -count : count);
  std::string shown;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits is left: 1234567 gets one before the 2
    // and one before the 5.
    if (i > 0 && (digits.size() - i) % 3 == 0) shown += ',';
    shown += digits[i];
  }
  return count < 0 ? "-" + shown : shown;
}

std::string grouped_count(int64_t count, const char* singular, const char* plural) {
  return grouped_number(count) + " " + (count == 1 ? singular : plural);
}

std::string folded(const std::string& text) {
  std::string lower = text;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return lower;
}

std::string listed(const std::vector<std::string>& items, int64_t count) {
  std::string text;
  int64_t left = count - static_cast<int64_t>(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    // Three items of 3 read "a, b and c"; three of 5 read "a, b, c and 2 more", where the "and" is
    // saved for the rest.
    if (i > 0) text += i + 1 == items.size() && left == 0 ? " and " : ", ";
    text += items[i];
  }
  if (left > 0) text += " and " + grouped_number(left) + " more";
  return text;
}

// ---------------------------------------------------------------- what is listed

namespace {

Listing asked;
int64_t printed[LISTED_KINDS];
int64_t left_out[LISTED_KINDS];

// The lines --quiet keeps of those that are no problem of the table's
// (problems.h, which says of each kind whether --quiet keeps it): the
// warnings of a refusal, the lines that stop the look, and what the lines
// left out were.
const char* const QUIET_KINDS[] = {"Warning: ", "Busy: ", "Unreadable: ", "Summary: ", "Not listed: "};

struct ListedName {
  const char* one;
  const char* many;
};
const ListedName LISTED_NAMES[LISTED_KINDS] = {
    {"Shared name line", "Shared name lines"},
    {"Convert line", "Convert lines"},
    {"Skip line", "Skip lines"},
    {"On the board line", "On the board lines"},
    {"Warning line about a record", "Warning lines about records"},
};

bool kept_by_quiet(const std::string& line) {
  for (const char* kind : QUIET_KINDS)
    if (line.rfind(kind, 0) == 0) return true;
  return false;
}

}  // namespace

void set_listing(const Listing& listing) {
  asked = listing;
  for (int k = 0; k < LISTED_KINDS; ++k) printed[k] = left_out[k] = 0;
}

void print_kept(const std::string& line, bool kept, ListedKind kind) {
  // Comes before the counting, so lines dropped by --quiet neither use up the limit nor appear as
  // not listed.
  if (asked.quiet && !kept) return;
  if (kind != EVERY_LINE_LISTED) {
    // A negative limit means none, and 0 holds back every line of a limited kind.
    // EVERY_LINE_LISTED has no counter, so it must be ruled out before the arrays are indexed.
    if (asked.max_lines >= 0 && printed[kind] >= asked.max_lines) {
      ++left_out[kind];
      return;
    }
    ++printed[kind];
  }
  printf("%s\n", line.c_str());
  output_line_done();
}

void print_line(const std::string& line) { print_kept(line, kept_by_quiet(line), EVERY_LINE_LISTED); }

void print_listed(ListedKind kind, const std::string& line) { print_kept(line, kept_by_quiet(line), kind); }

void print_not_listed() {
  for (int k = 0; k < LISTED_KINDS; ++k) {
    if (left_out[k] == 0) continue;
    // Printed directly, so --quiet does not suppress it.
    printf("Not listed: %s more %s (--max-lines %lld)\n", grouped_number(left_out[k]).c_str(),
           left_out[k] == 1 ? LISTED_NAMES[k].one : LISTED_NAMES[k].many, static_cast<long long>(asked.max_lines));
  }
}
