// The speed of the programs, measured as ratios taken in one run: each figure
// beside its floor (the conversion beside the durable floor of the same file
// work, bench/floor_copy.cpp; the check of a damaged index beside the check
// of the healthy board), in pairs run one after the other so that a noisy
// machine weighs on both alike, as medians with their extremes; and how the
// time per user and the peak memory grow with the board, for the conversion,
// the check, the preview, the index rebuild and both ends of the undo.
//
//   speed_bench --program BRELMOXA --boardcheck BOARDCHECK --floor FLOOR_COPY
//               --time GNU_TIME --strace STRACE --work DIR [--runs N] [--growth-runs N]
//               --pair SPITFIREDIR ORVALEDIR [--pair ...]   (ascending; the last is the targets' board)
//               --full ORVALEDIR                            (a board at the format's limit)
//
// Prints Markdown tables on standard output, progress on standard error.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/board_states.h"
#include "bench/harness.h"
#include "bench/strace_count.h"
#include "boardlib/formats.h"

namespace fs = std::filesystem;

namespace {

// The strings stay empty until their option is given, which is how parse_options finds a missing
// one. The run counts have defaults and may be left out.
struct Options {
  std::string program, boardcheck, floor_copy, time, strace, work, full;
  int runs = 9;
  int growth_runs = 5;
  std::vector<std::pair<std::string, std::string>> pairs;  // spitfire dir, orvale dir
};

[[noreturn]] void usage() {
  fprintf(stderr,
          "Use as: speed_bench --program BRELMOXA --boardcheck BOARDCHECK --floor FLOOR_COPY --time GNU_TIME\n"
          "                    --strace STRACE --work DIR [--runs N] [--growth-runs N]\n"
          "                    --pair SPITFIREDIR ORVALEDIR ... --full ORVALEDIR\n");
  // Status 2 marks a wrong command line, apart from the 1 of bench_fail.
  exit(2);
}

// atoi gives 0 for text that is no number, so such text ends in usage just as 0 and negative
// counts do.
int positive(const char* text) {
  int value = atoi(text);
  if (value < 1) usage();
  return value;
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option standing last has no value; it then matches no branch below and ends in usage.
    bool has_value = i + 1 < argc;
    if (a == "--program" && has_value) o.program = argv[++i];
    else if (a == "--boardcheck" && has_value) o.boardcheck = argv[++i];
    else if (a == "--floor" && has_value) o.floor_copy = argv[++i];
    else if (a == "--time" && has_value) o.time = argv[++i];
    else if (a == "--strace" && has_value) o.strace = argv[++i];
    else if (a == "--work" && has_value) o.work = argv[++i];
    else if (a == "--full" && has_value) o.full = argv[++i];
    else if (a == "--runs" && has_value) o.runs = positive(argv[++i]);
    else if (a == "--growth-runs" && has_value) o.growth_runs = positive(argv[++i]);
    else if (a == "--pair" && i + 2 < argc) {
      // Pairs keep the order of the command line. main takes the last one for the targets and the
      // growth table shows them from left to right, hence the ascending order asked for.
      o.pairs.emplace_back(argv[i + 1], argv[i + 2]);
      i += 2;
    } else usage();
  }
  if (o.program.empty() || o.boardcheck.empty() || o.floor_copy.empty() || o.time.empty() || o.strace.empty() ||
      o.work.empty() || o.full.empty() || o.pairs.empty())
    usage();
  return o;
}

// ---------------------------------------------------------------- the boards

const char* const FINAL_FILES[] = {"MWORK\\USERS.DAT", "MWORK\\USERS.SUP", "MWORK\\USERS.IDX",
                                   "MWORK\\ALIAS.IDX"};

std::string file_name(const std::string& path) { return fs::path(path).filename().string(); }

// Whole records only: the division drops a partial record at the end of the file.
size_t users_of(const std::string& orvale) {
  return static_cast<size_t>(file_size(board_file(orvale, "MWORK\\USERS.DAT"))) / USER_RECORD_SIZE;
}

// The files a conversion changes, as they are after it: what every timed run
// must leave, and what the floor makes.
void keep_final_files(const std::string& board, const std::string& final_dir) {
  // The folder is emptied first, so nothing kept from an earlier benchmark in the same work folder
  // can be compared against.
  fs::remove_all(final_dir);
  fs::create_directories(final_dir);
  for (const char* tail : FINAL_FILES) {
    std::string path = board_file(board, tail);
    write_bytes(final_dir + "/" + file_name(path), read_bytes(path));
  }
}

// Compares byte for byte, so a run that is fast because it wrote something else stops the
// benchmark instead of giving a good figure.
void check_final_files(const std::string& board, const std::string& final_dir) {
  for (const char* tail : FINAL_FILES) {
    std::string path = board_file(board, tail);
    if (read_bytes(path) != read_bytes(final_dir + "/" + file_name(path)))
      bench_fail(path + " differs from the same file of the first run");
  }
}

// One measured program run on a fresh copy of a board (copied before the
// clock starts), or on the board itself where it only reads.
struct Timed {
  std::vector<std::string> argv;
  std::string copy_from;  // copied to copy_to first, when not empty
  std::string copy_to;
  int status = 0;         // every run's; AS_FIRST_RUN: whatever the first run's was (the check's verdict)
};
// No child ends with this value, as exit statuses and 128 plus a signal are never negative.
constexpr int AS_FIRST_RUN = -1;

// Takes t by reference because the first run replaces AS_FIRST_RUN with its own status; later runs
// of the same Timed must then end alike. A mismatch ends the benchmark, so a returned run has the
// status that was wanted.
ProgramRun run_timed(const Options& o, Timed& t, Output output = Output::NUL) {
  // The copy is made before run_child_to starts its clock, so it does not count in the time.
  if (!t.copy_from.empty()) copy_tree(t.copy_from, t.copy_to);
  ProgramRun run = run_child_to(t.argv, output, o.work + "/output");
  if (t.status == AS_FIRST_RUN) t.status = run.status;
  if (run.status == t.status) return run;
  // Once more with its output kept, for whoever reads the failure.
  if (!t.copy_from.empty()) copy_tree(t.copy_from, t.copy_to);
  run_child_to(t.argv, Output::FILE, o.work + "/output");
  bench_fail(t.argv[0] + " ended with status " + std::to_string(run.status) + ", not " + std::to_string(t.status) +
             " (its output is in " + o.work + "/output)");
}

// Needs a settled t.status: with AS_FIRST_RUN still in it the expected status would be -1 and no
// run could match. Callers therefore do their timed runs of t first.
long peak_rss_of(const Options& o, const Timed& t) {
  if (!t.copy_from.empty()) copy_tree(t.copy_from, t.copy_to);
  return peak_rss_kb(o.time, t.argv, o.work + "/output", o.work + "/peak_rss.txt", t.status);
}

// The floor's own run on a fresh copy of the board before the conversion.
double floor_seconds(const Options& o, const std::string& orvale, const std::string& floor_dir,
                     const std::string& final_dir) {
  copy_tree(orvale, floor_dir);
  // floor_copy wants the source folder, the target folder and then the names. The source is the
  // kept result of the first run; the target is filled in below.
  std::vector<std::string> argv = {o.floor_copy, final_dir, ""};
  for (const char* tail : FINAL_FILES) {
    std::string path = board_file(floor_dir, tail);
    // All four files lie in MWORK, so each turn sets the same folder. It is taken from the path
    // board_file found, which has the letter case used on disk.
    argv[2] = fs::path(path).parent_path().string();
    argv.push_back(file_name(path));
  }
  ProgramRun run = run_child_to(argv, Output::NUL, "");
  if (run.status != 0) bench_fail("floor_copy ended with status " + std::to_string(run.status));
  // Checking the floor as strictly as the program shows that both did the same work, which the
  // ratio between them rests on.
  check_final_files(floor_dir, final_dir);
  return run.seconds;
}

// ---------------------------------------------------------------- the targets

struct TargetRow {
  std::string what, measured, goal;
  bool met;
};

std::string grouped(double value) {
  std::string digits = std::to_string(static_cast<long long>(value + 0.5));
  std::string shown;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) shown += ',';
    shown += digits[i];
  }
  return shown;
}

std::string fixed(double value, int decimals) {
  char text[64];
  snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string ratio_text(const Spread& s) {
  return fixed(s.median, 2) + "x (" + fixed(s.min, 2) + "x to " + fixed(s.max, 2) + "x)";
}

std::string kib_text(const Spread& s) {
  return grouped(s.median) + " KiB (" + grouped(s.min) + " to " + grouped(s.max) + ")";
}

std::string ms_text(double seconds) { return fixed(seconds * 1e3, 1) + " ms"; }

// The conversion of the targets' board beside its floor, with standard
// output to each of the three places, in pairs.
std::vector<TargetRow> conversion_targets(const Options& o, const std::string& spitfire, const std::string& orvale,
                                          const std::string& base) {
  // The goals are limits on the median ratio; output to a file or a pipe is allowed a little more
  // than /dev/null.
  const struct {
    Output output;
    double goal;
  } places[] = {{Output::NUL, 1.05}, {Output::FILE, 1.1}, {Output::PIPE, 1.1}};
  std::string final_dir = base + "/final";
  size_t users = users_of(orvale);
  // Counted on the board the first run left, so the difference to users is what the conversion
  // appended.
  size_t at_end = users_of(base + "/after");
  std::string board_text = grouped(static_cast<double>(users)) + " + " + grouped(static_cast<double>(at_end - users));
  // One list for each entry of places, with the same index p in all of them.
  std::vector<std::vector<double>> ratios(3), programs(3), floors(3);
  // One description serves all runs: each turn replaces base/run by a fresh copy of orvale, so no
  // conversion meets a board already converted.
  Timed conversion{{o.program, spitfire, base + "/run"}, orvale, base + "/run", 0};
  for (int r = 0; r < o.runs; ++r) {
    // The three outputs take turns within a round instead of each having its own block, so a slow
    // spell of the machine spreads over all three.
    for (size_t p = 0; p < 3; ++p) {
      double program = run_timed(o, conversion, places[p].output).seconds;
      check_final_files(base + "/run", final_dir);
      double floor = floor_seconds(o, orvale, base + "/floor", final_dir);
      programs[p].push_back(program);
      floors[p].push_back(floor);
      // The ratio is taken inside the pair and the median over those ratios later. It can
      // therefore differ from the quotient of the two medians printed beside it.
      ratios[p].push_back(program / floor);
    }
    fprintf(stderr, " %d", r + 1);
  }
  fprintf(stderr, "\n");
  std::vector<TargetRow> rows;
  for (size_t p = 0; p < 3; ++p) {
    Spread ratio = spread(ratios[p]);
    rows.push_back({"conversion of " + board_text + " users, standard output to " + output_name(places[p].output),
                    ratio_text(ratio) + " the floor; " + std::to_string(o.runs) + " pairs, medians " +
                        ms_text(median(programs[p])) + " and " + ms_text(median(floors[p])),
                    "at most " + fixed(places[p].goal, 2) + "x", ratio.median <= places[p].goal});
  }
  std::vector<double> rss;
  // Memory is measured in separate runs because the time program in front would otherwise count in
  // the wall times.
  for (int r = 0; r < o.runs; ++r) rss.push_back(static_cast<double>(peak_rss_of(o, conversion)));
  Spread peak = spread(rss);
  // In KiB: 4096 is the 4 MiB, and 12 bytes a user over 1024 adds the rest. A board ending with
  // 10,240 users gets 120 more, so 4,216.
  double limit = 4096 + 12.0 * static_cast<double>(at_end) / 1024;
  rows.push_back({"conversion's peak RSS at " + board_text + " users",
                  kib_text(peak) + "; " + std::to_string(o.runs) + " runs",
                  "under 4 MiB + 12 bytes per user (" + grouped(limit) + " KiB)", peak.median < limit});
  return rows;
}

// The board at the format's limit: the check of a shuffled USERS.IDX beside
// the check of the healthy board, the check's memory, the rebuild's calls.
std::vector<TargetRow> full_board_targets(const Options& o, SyscallCount* rebuild_calls) {
  std::string shuffled = o.work + "/full-shuffled";
  copy_tree(o.full, shuffled);
  // Only the copy is shuffled; o.full must stay healthy for the other half of each pair and for
  // the rebuild below.
  shuffle_user_index(shuffled);
  size_t users = users_of(o.full);
  std::string users_text = grouped(static_cast<double>(users));
  // The healthy board may still give the check something to report, so its verdict is accepted as
  // it comes but has to stay the same.
  Timed healthy_check{{o.boardcheck, o.full}, "", "", AS_FIRST_RUN};
  // Here status 1 is demanded: a check that ended with another status did not give the verdict
  // this figure is about. Neither check needs a copy, as both only read.
  Timed shuffled_check{{o.boardcheck, shuffled}, "", "", 1};
  std::vector<double> ratios, healthy, damaged;
  for (int r = 0; r < o.runs; ++r) {
    healthy.push_back(run_timed(o, healthy_check).seconds);
    damaged.push_back(run_timed(o, shuffled_check).seconds);
    // The shuffled board's time over that of the healthy run just before it.
    ratios.push_back(damaged.back() / healthy.back());
  }
  std::vector<TargetRow> rows;
  Spread ratio = spread(ratios);
  rows.push_back({"boardcheck of " + users_text + " users, USERS.IDX shuffled (every lookup fails)",
                  ratio_text(ratio) + " its time on the healthy board; " + std::to_string(o.runs) +
                      " pairs, medians " + ms_text(median(damaged)) + " and " + ms_text(median(healthy)),
                  "at most 2x", ratio.median <= 2});
  std::vector<double> rss;
  // healthy_check has been through run_timed by now, so its status is settled for the memory runs.
  for (int r = 0; r < o.runs; ++r) rss.push_back(static_cast<double>(peak_rss_of(o, healthy_check)));
  Spread peak = spread(rss);
  // The size of USERS.DAT is in bytes and the peak in KiB, hence the division.
  double limit = 2.5 * static_cast<double>(file_size(board_file(o.full, "MWORK\\USERS.DAT"))) / 1024;
  rows.push_back({"boardcheck's peak RSS, " + users_text + " users with 100 conferences and 200 file areas",
                  kib_text(peak) + "; " + std::to_string(o.runs) + " runs",
                  "at most 2.5 x USERS.DAT (" + grouped(limit) + " KiB)", peak.median <= limit});
  // The rebuild writes indexes, so it gets its own copy and leaves the given board alone.
  std::string rebuilt = o.work + "/full-rebuilt";
  copy_tree(o.full, rebuilt);
  *rebuild_calls = count_syscalls(o.strace, {o.program, "--reindex", rebuilt}, o.work + "/output",
                                  o.work + "/strace.txt");
  if (rebuild_calls->status != 0) bench_fail("the traced rebuild failed");
  // Fixed costs such as loading the program are in the total, so they have to fit under the goal
  // of one call per user too.
  double per_user = static_cast<double>(rebuild_calls->total) / static_cast<double>(users);
  rows.push_back({"brelmoxa --reindex of " + users_text + " users",
                  fixed(per_user, 3) + " system calls per user (" + grouped(static_cast<double>(rebuild_calls->total)) +
                      " in all, start-up and exit included)",
                  "at most 1", per_user <= 1});
  return rows;
}

// ---------------------------------------------------------------- growth

const char* const GROWTH_ROWS[] = {"conversion (standard output to a file)", "boardcheck", "boardcheck --preview",
                                   "brelmoxa --reindex", "brelmoxa --undo: put back", "brelmoxa --undo: completed"};
// The position in GROWTH_ROWS is the key to everything about a kind: the arrays of GrowthColumn,
// the list of runs in measure_growth and its tests for 0, 4 and 5. A new row has to keep all of
// them in step.
constexpr size_t GROWTH_KINDS = sizeof GROWTH_ROWS / sizeof GROWTH_ROWS[0];

// One board size, with a time and a peak for each row of GROWTH_ROWS.
struct GrowthColumn {
  size_t users = 0;  // on the board after the conversion
  double per_user_us[GROWTH_KINDS] = {};
  long peak_rss_kb[GROWTH_KINDS] = {};
};

// The runs of one pair, each on the board it starts from: the conversion on
// the pair; the check and the rebuild on the board it leaves; the preview on
// the pair; the undo on the board a conversion killed before its indexes
// leaves, and on the same board with a user another program added after it.
GrowthColumn measure_growth(const Options& o, const std::string& spitfire, const std::string& orvale,
                            const std::string& base) {
  // Must already hold the converted board; main makes it with the first run before calling this
  // function.
  std::string after = base + "/after";
  std::string killed = base + "/killed";
  std::string completed = base + "/completed";
  std::string run_dir = base + "/run";
  copy_tree(orvale, killed);
  kill_conversion_before_its_indexes(spitfire, killed);
  // Copied after the kill and before the extra user is added, so the two undo boards differ in
  // that user alone.
  copy_tree(killed, completed);
  add_user_of_another_program(completed);
  GrowthColumn column;
  column.users = users_of(after);
  Timed timed[GROWTH_KINDS] = {
      {{o.program, spitfire, run_dir}, orvale, run_dir, 0},
      {{o.boardcheck, after}, "", "", AS_FIRST_RUN},
      {{o.boardcheck, "--preview", spitfire, orvale}, "", "", AS_FIRST_RUN},
      {{o.program, "--reindex", run_dir}, after, run_dir, 0},
      {{o.program, "--undo", run_dir}, killed, run_dir, 0},
      {{o.program, "--undo", run_dir}, completed, run_dir, 0},
  };
  // The kinds run one after another and share run_dir. Each kind that writes there has a
  // copy_from, so it never starts from what the kind before it left.
  for (size_t k = 0; k < GROWTH_KINDS; ++k) {
    std::vector<double> seconds;
    for (int r = 0; r < o.growth_runs; ++r)
      seconds.push_back(run_timed(o, timed[k], k == 0 ? Output::FILE : Output::NUL).seconds);
    // Looks at what the last timed undo left: USERS.DAT must again equal, byte for byte, that of
    // the board before the conversion.
    if (k == 4 && read_bytes(board_file(run_dir, "MWORK\\USERS.DAT")) != read_bytes(board_file(orvale, "MWORK\\USERS.DAT")))
      bench_fail("the undo did not put " + run_dir + " back");
    // A completed run keeps the converted users and the one the other program added, hence the one
    // more.
    if (k == 5 && users_of(run_dir) != column.users + 1) bench_fail("the undo did not complete the run in " + run_dir);
    // Seconds to microseconds, shared among the users: 0.5 s on a board of 10,000 gives 50. All
    // kinds divide by the same count, also those that end with fewer users, so the rows can be
    // compared.
    column.per_user_us[k] = median(seconds) * 1e6 / static_cast<double>(column.users);
    // This comes after the timed runs, which have settled the status of the two checks.
    column.peak_rss_kb[k] = peak_rss_of(o, timed[k]);
  }
  return column;
}

// ---------------------------------------------------------------- tables

void print_targets(const std::vector<TargetRow>& rows) {
  printf("### Targets\n\n");
  printf("Each ratio comes from pairs of runs made one after the other (the program, then its floor), each on a\n"
         "fresh copy of its board: the median of the pairs' ratios, and their lowest and highest. The conversion's\n"
         "floor does the same file work durably with the fewest calls (bench/floor_copy.cpp): it writes and syncs\n"
         "a journal of both old indexes and the appended user records (and syncs MWORK), appends the run's records\n"
         "to USERS.DAT and USERS.SUP and rewrites both indexes in 64 KiB blocks, syncs each, then removes the\n"
         "journal and syncs MWORK. The check's floor is its own time on the healthy board. Peak RSS is GNU time's,\n"
         "of runs of their own. System calls are counted with strace -f -c.\n\n");
  printf("| what | measured: median (lowest to highest) | goal | |\n|---|---|---|---|\n");
  for (const TargetRow& row : rows)
    printf("| %s | %s | %s | %s |\n", row.what.c_str(), row.measured.c_str(), row.goal.c_str(),
           row.met ? "met" : "**missed**");
  printf("\n");
}

void print_growth(const Options& o, const std::vector<GrowthColumn>& columns) {
  printf("### Growth\n\n");
  printf("Per user: the median wall time of %d runs divided by the users on the board after the conversion (the\n"
         "board of each column holds half of them before it, and the Spitfire file the other half). A line whose\n"
         "time per user rises from column to column grows faster than the board; the smallest boards' times are\n"
         "mostly the fixed costs (a conversion's seven syncs). Peak RSS is one further run's.\n\n",
         o.growth_runs);
  printf("| what |");
  for (const GrowthColumn& c : columns) printf(" %s users |", grouped(static_cast<double>(c.users)).c_str());
  for (const GrowthColumn& c : columns) printf(" peak RSS, %s |", grouped(static_cast<double>(c.users)).c_str());
  printf("\n|---|");
  // Every board has two columns, its time and its peak, with all times placed before all peaks;
  // the rows below follow the same order.
  for (size_t i = 0; i < 2 * columns.size(); ++i) printf("---:|");
  printf("\n");
  for (size_t k = 0; k < GROWTH_KINDS; ++k) {
    printf("| %s |", GROWTH_ROWS[k]);
    for (const GrowthColumn& c : columns) printf(" %s us |", fixed(c.per_user_us[k], 2).c_str());
    for (const GrowthColumn& c : columns) printf(" %s KiB |", grouped(static_cast<double>(c.peak_rss_kb[k])).c_str());
    printf("\n");
  }
  printf("\n");
}

// Takes the first five entries, or fewer when there are not so many, so it relies on by_call
// listing the most frequent calls first.
std::string top_calls(const SyscallCount& count, size_t users) {
  std::string top;
  for (size_t i = 0; i < count.by_call.size() && i < 5; ++i)
    top += (i == 0 ? "" : ", ") + count.by_call[i].first + " " +
           fixed(static_cast<double>(count.by_call[i].second) / static_cast<double>(users), 2);
  return top;
}

std::string fixed_calls(const SyscallCount& count) {
  std::string fixed_cost;
  for (const char* call : {"fsync", "unlink", "statfs"}) {
    // A call missing from the trace is shown as 0 instead of being left out, so both rows of the
    // table list the same three.
    int64_t calls = 0;
    for (const auto& [name, n] : count.by_call)
      if (name == call) calls = n;
    fixed_cost += (fixed_cost.empty() ? "" : ", ") + std::string(call) + " " + std::to_string(calls);
  }
  return fixed_cost;
}

// The two rows have different divisors: the conversion is shared among the users it added, the
// rebuild among all users of the board it indexed.
void print_syscalls(const SyscallCount& conversion, size_t converted, const SyscallCount& rebuild, size_t users) {
  printf("### System calls\n\n");
  printf("Counted with strace -f -c over the whole process, start-up and exit included; the conversion's standard\n"
         "output goes to a file.\n\n");
  printf("| run | system calls | per user | the most frequent, per user | once a run |\n|---|---:|---:|---|---|\n");
  printf("| conversion, per converted user | %s | %s | %s | %s |\n", grouped(static_cast<double>(conversion.total)).c_str(),
         fixed(static_cast<double>(conversion.total) / static_cast<double>(converted), 2).c_str(),
         top_calls(conversion, converted).c_str(), fixed_calls(conversion).c_str());
  printf("| brelmoxa --reindex, per user | %s | %s | %s | %s |\n", grouped(static_cast<double>(rebuild.total)).c_str(),
         fixed(static_cast<double>(rebuild.total) / static_cast<double>(users), 3).c_str(), top_calls(rebuild, users).c_str(),
         fixed_calls(rebuild).c_str());
  printf("\n");
}

}  // namespace

// Measures everything first and prints the tables at the end, so a failure on the way leaves no
// half report on standard output. Each pair gives a growth column; the last also gives the
// conversion targets and the traced conversion, and the full board gives the rest.
int main(int argc, char** argv) {
  Options o = parse_options(argc, argv);
  fs::create_directories(o.work);
  std::vector<GrowthColumn> columns;
  std::vector<TargetRow> targets;
  SyscallCount conversion_calls;
  size_t converted = 0;
  for (size_t i = 0; i < o.pairs.size(); ++i) {
    const auto& [spitfire, orvale] = o.pairs[i];
    // Each pair has its own folder, so the boards of one size do not overwrite those of another.
    std::string base = o.work + "/pair" + std::to_string(i);
    // The first run warms the caches and leaves the files every later run must leave.
    Timed first{{o.program, spitfire, base + "/after"}, orvale, base + "/after", 0};
    run_timed(o, first, Output::FILE);
    // Has to follow the first run directly: conversion_targets compares every later result with
    // the files kept here.
    keep_final_files(base + "/after", base + "/final");
    fprintf(stderr, "growth at %zu users\n", users_of(base + "/after"));
    columns.push_back(measure_growth(o, spitfire, orvale, base));
    // Smaller pairs stop here. As parse_options refuses an empty list, the last turn always fills
    // in targets, conversion_calls and converted.
    if (i + 1 != o.pairs.size()) continue;
    fprintf(stderr, "conversion targets, %d pairs:", o.runs);
    targets = conversion_targets(o, spitfire, orvale, base);
    // base/run still holds a converted board from the runs before, so the traced conversion needs
    // a new copy.
    copy_tree(orvale, base + "/run");
    conversion_calls = count_syscalls(o.strace, {o.program, spitfire, base + "/run"}, o.work + "/output",
                                      o.work + "/strace.txt");
    if (conversion_calls.status != 0) bench_fail("the traced conversion failed");
    converted = users_of(base + "/after") - users_of(orvale);
  }
  fprintf(stderr, "the board of %zu users\n", users_of(o.full));
  SyscallCount rebuild_calls;
  std::vector<TargetRow> full = full_board_targets(o, &rebuild_calls);
  // Conversion rows come first and the full board's after them, in one table.
  targets.insert(targets.end(), full.begin(), full.end());
  print_targets(targets);
  print_growth(o, columns);
  print_syscalls(conversion_calls, converted, rebuild_calls, users_of(o.full));
  // Without arguments the program ends with status 1, which is expected here. Its peak is the
  // share of the figures above that no board accounts for.
  long idle = peak_rss_kb(o.time, {o.program}, o.work + "/output", o.work + "/peak_rss.txt", 1);
  printf("The program alone, printing its usage and ending, peaks at %s KiB.\n\n", grouped(static_cast<double>(idle)).c_str());
  return 0;
}
