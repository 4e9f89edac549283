#include "tests/support/preview_property.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include "tests/support/report_lines.h"
#include "tests/support/scratch.h"

namespace {


// The users a lookup problem line of the check names: every "user N \"".
std::vector<int> users_named(const std::string& line) {
  std::vector<int> users;
  for (size_t at = 0; (at = line.find("user ", at)) != std::string::npos; at += 5) {
    size_t end = at + 5;
    while (end < line.size() && isdigit(static_cast<unsigned char>(line[end]))) ++end;
    if (end > at + 5 && end + 1 < line.size() && line.compare(end, 2, " \"") == 0)
      users.push_back(std::stoi(line.substr(at + 5, end - at - 5)));
  }
  return users;
}

}  // namespace

// A Problem line may name a converted user as the user not found or as the
// one its key leads to; either way the preview must have named the record.
int expect_problems_foreseen(const std::string& sf, const std::string& orv) {
  ProgramResult preview = run_program(BOARDCHECK_BINARY, {"--preview", sf, orv});
  std::map<int, int> record_of;  // user number -> Spitfire record
  std::vector<std::string> warnings;
  for (const std::string& line : lines_of(preview.output)) {
    if (line.rfind("Warning: ", 0) == 0) warnings.push_back(line);
    if (line.rfind("Convert: Spitfire record ", 0) != 0) continue;
    int record = std::stoi(line.substr(25));
    record_of[std::stoi(line.substr(line.find(" as user ") + 9))] = record;
  }
  ProgramResult conversion = run_program(BRELMOXA_BINARY, {sf, orv});
  EXPECT_EQ(conversion.status, 0) << conversion.output;
  ProgramResult check = run_program(BOARDCHECK_BINARY, {orv});
  int about_converted = 0;
  for (const std::string& problem : lines_of(check.output)) {
    if (problem.rfind("Problem: ", 0) != 0) continue;
    bool counted_once = false;
    for (int user : users_named(problem)) {
      auto record = record_of.find(user);
      if (record == record_of.end()) continue;
      if (!counted_once) ++about_converted, counted_once = true;
      // The record as the warning's subject ("Spitfire record 3 \"...") or as
      // the user another one would be mistaken for ("(Spitfire record 3)").
      std::string named = "Spitfire record " + std::to_string(record->second);
      bool foreseen = std::any_of(warnings.begin(), warnings.end(), [&](const std::string& w) {
        return w.find(named + " \"") != std::string::npos || w.find(named + ")") != std::string::npos;
      });
      EXPECT_TRUE(foreseen) << problem << "\nnot foreseen by the preview:\n" << preview.output;
    }
  }
  return about_converted;
}

