// What a look at a board found, in the order the report gives it: plain
// lines, and each kind of problem (problems.h) as one line at the place of
// its first instance, or a line per instance where its row says so.
#pragma once

#include <string>
#include <vector>

#include "boardcheck/problems.h"

struct Report {
  struct Line {
    std::string text;  // a plain line; empty where a group's line goes
    int group;         // the group whose line goes here, or -1
  };
  std::vector<Line> lines;
  std::vector<ProblemGroup> groups;
  // Where a kind that gathers its instances on one line has its group: [1]
  // for those of ALIAS.IDX or aliases where its line names the index or the
  // field, [0] for every other; -1 before its first instance.
  int gathered[PROBLEM_KINDS][2];

  Report();
  void line(const std::string& text);
  void add(Finding finding);
  bool has(ProblemId id) const;
};

// The severity of a group's kind.
Severity group_severity(const ProblemGroup& group);

// Prints the line of a group as its row says: --quiet and --max-lines
// decide by its kind.
void print_problem(const ProblemGroup& group, const ReportContext& context);

// Prints one finding as a line of its own.
void print_finding(Finding finding, const ReportContext& context);

// Prints every line of the report in order.
void print_report(const Report& report, const ReportContext& context);
