// Conversion scaling: the program run end to end on boards of several sizes,
// each run on a fresh copy of the board, against the durable floor of the same
// file work (bench/floor_copy.cpp: the journal, the appends, the rewritten
// indexes and every sync, with the fewest calls), timed in the same run and
// interleaved with it so that a noisy machine weighs on both alike.
//
//   conversion_bench --program BRELMOXA --floor FLOOR_COPY --work DIR
//                    --time GNU_TIME [--runs N] [--strace STRACE] [--sort-reps N]
//                    --case SPITFIREDIR ORVALEDIR [--case ...]
//
// Prints Markdown tables on standard output, progress on standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/sort_tables.h"
#include "bench/strace_count.h"
#include "boardlib/boardfiles.h"

namespace fs = std::filesystem;

namespace {

// Only strace may stay empty once parse_options returns; it then turns off the traced run and the
// system call table. The other paths and at least one case are required.
struct Options {
  std::string program;
  std::string floor_copy;
  std::string work;
  std::string strace;
  std::string time;
  int runs = 7;
  int sort_reps = 7;
  std::vector<std::pair<std::string, std::string>> cases;  // spitfire dir, orvale dir
};

// One case's figures, filled by measure_case. syscalls counts only when traced is true, so the
// print functions test that first. converted is above zero in each result that gets printed,
// because they divide by it.
struct CaseResult {
  size_t users = 0;
  size_t converted = 0;
  double conversion_seconds = 0;  // median
  double floor_seconds = 0;       // median
  double sort_seconds = 0;        // both final sorts, median
  long peak_rss_kb = 0;           // of one further run
  bool traced = false;
  SyscallCount syscalls;
};

// The files a run changes, as tails under the board directory.
const char* const FINAL_FILES[] = {"MWORK\\USERS.DAT", "MWORK\\USERS.SUP", "MWORK\\USERS.IDX",
                                   "MWORK\\ALIAS.IDX"};

[[noreturn]] void usage() {
  fprintf(stderr,
          "Use as: conversion_bench --program BRELMOXA --floor FLOOR_COPY --work DIR --time GNU_TIME\n"
          "                         [--runs N] [--strace STRACE] [--sort-reps N]\n"
          "                         --case SPITFIREDIR ORVALEDIR ...\n");
  exit(2);
}

// atoi gives 0 for text that starts with no number, so "abc" ends in usage() just as "0" and "-3"
// do. A count of zero would leave a median at 0 and the ratio to the floor without meaning.
int positive(const char* text) {
  int value = atoi(text);
  if (value < 1) usage();
  return value;
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option that comes last without its value matches no branch and so ends in usage().
    bool has_value = i + 1 < argc;
    if (a == "--program" && has_value) o.program = argv[++i];
    else if (a == "--floor" && has_value) o.floor_copy = argv[++i];
    else if (a == "--work" && has_value) o.work = argv[++i];
    else if (a == "--strace" && has_value) o.strace = argv[++i];
    else if (a == "--time" && has_value) o.time = argv[++i];
    else if (a == "--runs" && has_value) o.runs = positive(argv[++i]);
    else if (a == "--sort-reps" && has_value) o.sort_reps = positive(argv[++i]);
    else if (a == "--case" && i + 2 < argc) {
      // The test on i + 2 keeps both folders inside argv. With --case at index 9 the folders are
      // 10 and 11, i becomes 11 and the loop goes on at 12.
      o.cases.emplace_back(argv[i + 1], argv[i + 2]);
      i += 2;
    } else usage();
  }
  if (o.program.empty() || o.floor_copy.empty() || o.work.empty() || o.time.empty() || o.cases.empty()) usage();
  return o;
}

std::string file_name(const std::string& path) { return fs::path(path).filename().string(); }

// Runs the conversion on a fresh copy of the board at run_dir.
ProgramRun convert_fresh(const Options& o, const std::string& spitfire, const std::string& orvale,
                       const std::string& run_dir) {
  // The conversion changes the board in place, so a second run on the same copy would start from a
  // board already converted. The copy is finished before run_child starts its clock and is not
  // part of the seconds.
  copy_tree(orvale, run_dir);
  ProgramRun run = run_child({o.program, spitfire, run_dir}, o.work + "/conversion.out");
  if (run.status != 0) bench_fail("the conversion of " + orvale + " ended with status " + std::to_string(run.status) +
                                  " (its output is in " + o.work + "/conversion.out)");
  return run;
}

// Keeps the files of the first run as the reference every later run must match.
void keep_final_files(const std::string& run_dir, const std::string& final_dir) {
  // A work folder used before may still hold reference files from an earlier benchmark.
  fs::remove_all(final_dir);
  fs::create_directories(final_dir);
  for (const char* tail : FINAL_FILES) {
    std::string path = board_file(run_dir, tail);
    // The reference files lie flat in final_dir under the names board_file found on disk.
    // check_final_files and floor_fresh work out the same names from their own copies of the
    // board.
    write_bytes(final_dir + "/" + file_name(path), read_bytes(path));
  }
}

// Compares whole files byte by byte. The first difference ends the benchmark, so no table is
// printed from runs that disagreed on their result.
void check_final_files(const std::string& run_dir, const std::string& final_dir) {
  for (const char* tail : FINAL_FILES) {
    std::string path = board_file(run_dir, tail);
    if (read_bytes(path) != read_bytes(final_dir + "/" + file_name(path)))
      bench_fail(path + " differs from the same file of the first run");
  }
}

// Starts from the unconverted board, as the conversion does: floor_copy appends just the bytes by
// which the reference file is longer than the one in floor_dir, so a file left over from an
// earlier run would give it nothing to append.
ProgramRun floor_fresh(const Options& o, const std::string& orvale, const std::string& floor_dir,
                     const std::string& final_dir) {
  copy_tree(orvale, floor_dir);
  // The empty string holds the place of floor_copy's TODIR, known only after board_file has
  // resolved a path. The loop sets it again for each name; one folder is enough because all of
  // FINAL_FILES lie in MWORK.
  std::vector<std::string> argv = {o.floor_copy, final_dir, ""};
  for (const char* tail : FINAL_FILES) {
    std::string path = board_file(floor_dir, tail);
    argv[2] = fs::path(path).parent_path().string();
    argv.push_back(file_name(path));
  }
  ProgramRun run = run_child(argv, o.work + "/floor.out");
  if (run.status != 0) bench_fail("floor_copy ended with status " + std::to_string(run.status));
  return run;
}

// Measures one case in a fixed order: the reference run, the timed pairs, the sorts, then the
// memory run and the optional traced run. Each further conversion is compared with the reference
// files of the first. A failure exits before the clean-up at the end, so the run folder stays on
// disk to be looked at.
CaseResult measure_case(const Options& o, size_t index) {
  const std::string& spitfire = o.cases[index].first;
  const std::string& orvale = o.cases[index].second;
  std::string base = o.work + "/case" + std::to_string(index);
  std::string run_dir = base + "/run";
  std::string floor_dir = base + "/floor";
  std::string final_dir = base + "/final";
  CaseResult result;

  // The first run warms the caches and gives the reference files; it is not timed.
  convert_fresh(o, spitfire, orvale, run_dir);
  keep_final_files(run_dir, final_dir);
  // Has to come before the timed loop, while run_dir still holds the board converted by the first
  // run.
  PresortTables tables = rebuild_presort_tables(orvale, run_dir);
  result.users = tables.users;
  result.converted = tables.converted;
  // The per-user figures divide by this count.
  if (result.converted == 0) bench_fail(spitfire + " holds no live record to convert");
  fprintf(stderr, "  %zu users + %zu converted:", result.users, result.converted);

  std::vector<double> conversion;
  std::vector<double> floor;
  for (int r = 0; r < o.runs; ++r) {
    // Each pass times one conversion and then one floor run, so both medians draw on the same
    // stretch of time. The comparison between them costs nothing in the figures, as run.seconds is
    // already taken.
    ProgramRun run = convert_fresh(o, spitfire, orvale, run_dir);
    check_final_files(run_dir, final_dir);
    conversion.push_back(run.seconds);
    floor.push_back(floor_fresh(o, orvale, floor_dir, final_dir).seconds);
    fprintf(stderr, " %.1f/%.1f ms", run.seconds * 1e3, floor.back() * 1e3);
  }
  fprintf(stderr, "\n");
  result.conversion_seconds = median(conversion);
  result.floor_seconds = median(floor);
  // run_dir holds the converted board of the last timed run here; the next copy_tree replaces it.
  result.sort_seconds = time_final_sorts(tables, run_dir, o.sort_reps);

  // convert_fresh cannot serve here, because the program has to run as a child of GNU time. The
  // copy is made by hand, and peak_rss_kb itself stops on a status other than 0.
  copy_tree(orvale, run_dir);
  result.peak_rss_kb = peak_rss_kb(o.time, {o.program, spitfire, run_dir}, o.work + "/conversion.out",
                                   base + "/peak_rss.txt");
  check_final_files(run_dir, final_dir);

  if (!o.strace.empty()) {
    copy_tree(orvale, run_dir);
    // Tracing slows each system call down, so this run adds counts and no time to the result.
    result.syscalls = count_syscalls(o.strace, {o.program, spitfire, run_dir}, o.work + "/conversion.out",
                                     base + "/strace.txt");
    if (result.syscalls.status != 0) bench_fail("the traced conversion failed");
    check_final_files(run_dir, final_dir);
    result.traced = true;
  }
  // The reference files and the reports in the case folder are kept.
  fs::remove_all(run_dir);
  fs::remove_all(floor_dir);
  return result;
}

// For example 0.05 s over 20000 users is 50000 us / 20000 = 2.5 us.
double per_user_us(double seconds, size_t users) { return seconds * 1e6 / static_cast<double>(users); }

// Takes the separately timed sorts off the median of whole runs, so the result is an estimate.
// With a 60 ms run, 10 ms of sorts and 20000 converted users it is 50 ms / 20000 = 2.5 us.
double without_sorts_us(const CaseResult& c) {
  return per_user_us(c.conversion_seconds - c.sort_seconds, c.converted);
}

void print_scaling(const Options& o, const std::vector<CaseResult>& results) {
  printf("### Conversion scaling\n\n");
  printf("Median of %d runs, each on a fresh copy of the board; the floor does the same file\n"
         "work durably with the fewest calls: it writes and syncs a journal of both old indexes\n"
         "and the appended user records (and syncs MWORK), appends the run's records to\n"
         "USERS.DAT and USERS.SUP and rewrites USERS.IDX and ALIAS.IDX in 64 KiB blocks, syncs\n"
         "each, then removes the journal and syncs MWORK; timed in the same runs. The final\n"
         "sorts are the two index sorts of the run, timed apart on the same tables. Peak RSS is\n"
         "that of one further run, as GNU time reports it.\n\n",
         o.runs);
  printf("| users before | converted | median wall | per converted user | floor | ratio to floor "
         "| final sorts | per user without sorts | peak RSS |\n");
  printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const CaseResult& c : results) {
    // Times are kept in seconds and scaled only here. Both per-user columns divide by the users
    // converted, not by those the board held before. A 26 ms run over a 20 ms floor prints as
    // 1.30x.
    printf("| %zu | %zu | %.1f ms | %.2f us | %.1f ms | %.2fx | %.1f ms | %.2f us | %ld KiB |\n", c.users,
           c.converted, c.conversion_seconds * 1e3, per_user_us(c.conversion_seconds, c.converted),
           c.floor_seconds * 1e3, c.conversion_seconds / c.floor_seconds, c.sort_seconds * 1e3,
           without_sorts_us(c), c.peak_rss_kb);
  }
  printf("\n");
}

void print_syscalls(const std::vector<CaseResult>& results) {
  printf("### System calls\n\n");
  printf("Counted with strace -f -c over the whole process (start-up and exit included);\n"
         "standard output goes to a file, as it does not when a terminal shows the lines.\n\n");
  printf("| users before | converted | system calls | per converted user | the most frequent, per converted user | "
         "the journal's fixed cost, per run |\n");
  printf("|---:|---:|---:|---:|---|---|\n");
  for (const CaseResult& c : results) {
    if (!c.traced) continue;
    std::string top;
    // Takes the first five entries as they stand, so the column heading relies on by_call being
    // ordered with the most frequent call first.
    for (size_t i = 0; i < c.syscalls.by_call.size() && i < 5; ++i) {
      char part[96];
      snprintf(part, sizeof part, "%s%s %.2f", i == 0 ? "" : ", ", c.syscalls.by_call[i].first.c_str(),
               static_cast<double>(c.syscalls.by_call[i].second) / static_cast<double>(c.converted));
      top += part;
    }
    // Written once per run whatever its size: the journal's syncs, its removal
    // and the look at the disk's room.
    std::string fixed;
    for (const char* call : {"fsync", "unlink", "statfs"}) {
      // A call the trace does not list is printed with a count of 0.
      int64_t calls = 0;
      for (const auto& [name, count] : c.syscalls.by_call)
        if (name == call) calls = count;
      fixed += (fixed.empty() ? "" : ", ") + std::string(call) + " " + std::to_string(calls);
    }
    printf("| %zu | %zu | %lld | %.2f | %s | %s |\n", c.users, c.converted, static_cast<long long>(c.syscalls.total),
           static_cast<double>(c.syscalls.total) / static_cast<double>(c.converted), top.c_str(), fixed.c_str());
  }
  printf("\n");
}

const char* verdict(bool met) { return met ? "met" : "**missed**"; }

// Needs at least one result, which parse_options ensures by refusing an empty case list. The
// system call, floor and memory targets are judged on the largest board alone, the flatness target
// across all the cases.
void print_targets(const std::vector<CaseResult>& results, long idle_rss_kb) {
  const CaseResult* largest = &results[0];
  double lowest = without_sorts_us(results[0]);
  double highest = lowest;
  for (const CaseResult& c : results) {
    // Size means users at the end of the run: 1000 + 30000 outranks 20000 + 5000. On a tie the
    // earlier case stays.
    if (c.users + c.converted > largest->users + largest->converted) largest = &c;
    lowest = std::min(lowest, without_sorts_us(c));
    highest = std::max(highest, without_sorts_us(c));
  }
  printf("### Conversion targets\n\n");
  printf("| target | measured | |\n|---|---|---|\n");
  if (largest->traced) {
    // For example 150000 calls for 20000 converted users give 7.50, within the limit of 10.
    double per_user = static_cast<double>(largest->syscalls.total) / static_cast<double>(largest->converted);
    printf("| at most 10 system calls per converted user (%zu users) | %.2f | %s |\n", largest->converted,
           per_user, verdict(per_user <= 10));
  }
  double ratio = largest->conversion_seconds / largest->floor_seconds;
  printf("| at most 1.3 times the durable floor (%zu + %zu users) | %.2fx | %s |\n", largest->users,
         largest->converted, ratio, verdict(ratio <= 1.3));
  // With a single case highest equals lowest, so the ratio is 1.00x and says nothing about
  // scaling.
  printf("| time per converted user without the final sorts flat within 1.5x | %.2fx (%.2f to %.2f us) | %s |\n",
         highest / lowest, lowest, highest, verdict(highest / lowest <= 1.5));
  size_t users_at_end = largest->users + largest->converted;
  // In KiB, like the measured figure. For 32767 users at the end it is 4096 + 12 * 32767 / 1024,
  // about 4480 KiB.
  double limit_kb = 4096 + 12.0 * static_cast<double>(users_at_end) / 1024;
  printf("| peak RSS under 4 MiB + 12 bytes per user (%zu users at the end: %.0f KiB) | %ld KiB | %s |\n",
         users_at_end, limit_kb, largest->peak_rss_kb,
         verdict(static_cast<double>(largest->peak_rss_kb) < limit_kb));
  printf("\nThe program alone, printing its usage and ending, peaks at %ld KiB.\n\n", idle_rss_kb);
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse_options(argc, argv);
  fs::create_directories(o.work);
  std::vector<CaseResult> results;
  for (size_t i = 0; i < o.cases.size(); ++i) {
    fprintf(stderr, "conversion of %s into %s\n", o.cases[i].first.c_str(), o.cases[i].second.c_str());
    results.push_back(measure_case(o, i));
  }
  print_scaling(o, results);
  if (!o.strace.empty()) print_syscalls(results);
  // Without arguments the program prints its usage and is expected to end with status 1, hence the
  // last argument. The figure shows how much of the peak is there before any board is read.
  long idle_rss_kb = peak_rss_kb(o.time, {o.program}, o.work + "/conversion.out", o.work + "/peak_rss.txt", 1);
  print_targets(results, idle_rss_kb);
  return 0;
}
