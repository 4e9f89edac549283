/*
 * Splits a program's captured output into lines, on which the other report helpers search by whole
 * line, by position or by prefix. Each call splits the output anew.
 */
#include "tests/support/report_lines.h"

#include <algorithm>

std::vector<std::string> lines_of(const std::string& output) {
  std::vector<std::string> lines;
  size_t at = 0;
  // Empty lines are kept: "a\n\nb" gives "a", "" and "b", the last from the check after the loop.
  // A final line break adds no empty line.
  for (size_t end; (end = output.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(output.substr(at, end - at));
  if (at < output.size()) lines.push_back(output.substr(at));
  return lines;
}

bool has_line(const ProgramResult& r, const std::string& line) {
  std::vector<std::string> lines = lines_of(r.output);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string last_line(const ProgramResult& r) {
  std::vector<std::string> lines = lines_of(r.output);
  return lines.empty() ? "" : lines.back();
}

std::vector<std::string> warnings_of(const ProgramResult& r) {
  std::vector<std::string> found;
  for (const std::string& line : lines_of(r.output))
    if (line.rfind("Warning: ", 0) == 0) found.push_back(line);
  return found;
}

BoardSetup three_users() {
  BoardSetup setup;
  setup.conferences = 2;
  setup.file_areas = 1;
  setup.users = {{"Ann Archer", ""}, {"Bob Baker", "bobby"}, {"Cy Cole", ""}};
  return setup;
}
