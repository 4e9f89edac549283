/*
 * Turns counts, names and lists into the wording of the report lines. For a problem that can
 * recur, a caller feeds each instance to add_instance and then asks kind_line for one line, so the
 * stored list stays short however many instances turn up. The other functions keep no state and
 * return new strings.
 */
#include "boardcheck/report.h"

#include <cstdio>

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
    // A comma goes in wherever the digits still to come are a multiple of three: 21033 has three
    // left at index 2, which gives 21,033.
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
  // Only the first instance's full line is kept, since kind_line uses it for a count of exactly
  // one.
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
  // Instances counted but not stored: 5 counted with 3 stored leave 2, shown as "a, b, c and 2
  // more".
  int64_t left = kind.count - static_cast<int64_t>(kind.items.size());
  for (size_t i = 0; i < kind.items.size(); ++i) {
    if (i > 0) line += i + 1 == kind.items.size() && left == 0 ? " and " : ", ";
    line += kind.items[i];
  }
  if (left > 0) line += " and " + grouped_number(left) + " more";
  return line;
}
