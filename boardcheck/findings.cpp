/*
 * Gathers findings into groups and prints them in the order they first came up. Each entry in
 * lines is either plain text or the index of a group, so a group keeps the place of its first
 * finding however many join it later. Printing walks lines and takes wording, severity and listing
 * from the problem row of the group's first finding.
 */
#include "boardcheck/findings.h"

#include <algorithm>
#include <cstring>

Report::Report() {
  for (auto& kind : gathered) kind[0] = kind[1] = -1;
}

void Report::line(const std::string& text) { lines.push_back(Line{text, -1}); }

namespace {

// The instances one line gathers agree on all its head says of them: those
// of a head that names the index or the field are gathered apart for names
// and for aliases.
int gathered_as(const Finding& finding) {
  const char* many = problem_row(finding.id).many;
  bool named = strstr(many, "{file}") != nullptr || strstr(many, "{field}") != nullptr;
  return named && finding.alias ? 1 : 0;
}

}  // namespace

void Report::add(Finding finding) {
  bool gathers = problem_row(finding.id).many != nullptr;
  // A kind without a many text has no slot here, so each of its findings opens a group and a line
  // of its own.
  int* at = gathers ? &gathered[finding.id][gathered_as(finding)] : nullptr;
  if (at == nullptr || *at < 0) {
    groups.emplace_back();
    lines.push_back(Line{"", static_cast<int>(groups.size()) - 1});
    if (at != nullptr) *at = static_cast<int>(groups.size()) - 1;
  }
  ProblemGroup& group = groups[at == nullptr ? groups.size() - 1 : static_cast<size_t>(*at)];
  // Findings beyond LISTED_ITEMS are counted but not stored, so count can exceed shown.size(). The
  // first is kept, which lets the other functions read shown[0] for the group's kind.
  if (group.shown.size() < LISTED_ITEMS) group.shown.push_back(std::move(finding));
  ++group.count;
}

bool Report::has(ProblemId id) const {
  return std::any_of(groups.begin(), groups.end(), [id](const ProblemGroup& g) { return g.shown[0].id == id; });
}

Severity group_severity(const ProblemGroup& group) { return problem_row(group.shown[0].id).severity; }

void print_problem(const ProblemGroup& group, const ReportContext& context) {
  const ProblemRow& row = problem_row(group.shown[0].id);
  print_kept(problem_line(group, context), severity_kept_by_quiet(row.severity), row.listed);
}

// Wraps the finding in a group of one, so that it follows the same printing rules as a gathered
// one.
void print_finding(Finding finding, const ReportContext& context) {
  ProblemGroup group;
  group.shown.push_back(std::move(finding));
  group.count = 1;
  print_problem(group, context);
}

void print_report(const Report& report, const ReportContext& context) {
  for (const Report::Line& line : report.lines) {
    if (line.group < 0)
      print_line(line.text);
    else
      print_problem(report.groups[static_cast<size_t>(line.group)], context);
  }
}
