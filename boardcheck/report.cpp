#include "boardcheck/report.h"

#include <cstdio>

#include "boardlib/output.h"
#include "common/shown_text.h"


std::string quoted(const std::string& text) { return "\"" + escaped_text(text) + "\""; }

std::string number_list(const std::vector<int32_t>& numbers) {
  std::string list;
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) list += i + 1 == numbers.size() ? " and " : ", ";
    list += std::to_string(numbers[i]);
  }
  return list;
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

void add_instance(ProblemKind& kind, const std::string& single, const std::string& item) {
  if (kind.count == 0) kind.single = single;
  if (kind.items.size() < LISTED_ITEMS) kind.items.push_back(item);
  ++kind.count;
}

std::string kind_line(const ProblemKind& kind) {
  if (kind.count == 1) return kind.single;
  std::string line = kind.plural_head;
  size_t at = line.find("%N");
  if (at != std::string::npos) line.replace(at, 2, grouped_number(kind.count));
  line += ": ";
  int64_t left = kind.count - static_cast<int64_t>(kind.items.size());
  for (size_t i = 0; i < kind.items.size(); ++i) {
    if (i > 0) line += i + 1 == kind.items.size() && left == 0 ? " and " : ", ";
    line += kind.items[i];
  }
  if (left > 0) line += " and " + grouped_number(left) + " more";
  return line;
}

// ---------------------------------------------------------------- what is listed

namespace {

Listing asked;
int64_t listed[LISTED_KINDS];
int64_t left_out[LISTED_KINDS];

// The kinds --quiet keeps: what is wrong, what the journal means, and what
// the lines left out were.
const char* const QUIET_KINDS[] = {"Problem: ", "Warning: ", "Unfinished: ", "Journal: ",
                                   "Busy: ",    "Unreadable: ", "Summary: ", "Not listed: "};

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
  for (int k = 0; k < LISTED_KINDS; ++k) listed[k] = left_out[k] = 0;
}

void print_line(const std::string& line) {
  if (asked.quiet && !kept_by_quiet(line)) return;
  printf("%s\n", line.c_str());
  output_line_done();
}

void print_listed(ListedKind kind, const std::string& line) {
  if (asked.quiet && !kept_by_quiet(line)) return;
  if (asked.max_lines >= 0 && listed[kind] >= asked.max_lines) {
    ++left_out[kind];
    return;
  }
  ++listed[kind];
  printf("%s\n", line.c_str());
  output_line_done();
}

void print_not_listed() {
  for (int k = 0; k < LISTED_KINDS; ++k) {
    if (left_out[k] == 0) continue;
    printf("Not listed: %s more %s (--max-lines %lld)\n", grouped_number(left_out[k]).c_str(),
           left_out[k] == 1 ? LISTED_NAMES[k].one : LISTED_NAMES[k].many, static_cast<long long>(asked.max_lines));
  }
}
