// The micro benchmarks' entry point: Google Benchmark's own flags, and
//   --board DIR     a converted board for the lookups
//   --scratch DIR   a folder for the files the benchmarks make
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "bench/micro.h"
#include "platform/posix_calls.h"

namespace {
// Both are set by main before any benchmark runs.
std::string board_dir;
std::string scratch_dir;
}  // namespace

long long counted_host_reads = 0;
long long counted_lock_requests = 0;

namespace {
// Counts the request, then passes it on unchanged to the default call, so the code being measured
// gets the real result.
ssize_t counting_pread(int fd, void* buffer, size_t length, off_t offset) {
  ++counted_host_reads;
  return host_calls_default.pread(fd, buffer, length, offset);
}
int counting_lock(int fd, int command, struct flock* lock) {
  ++counted_lock_requests;
  return host_calls_default.fcntl_lock(fd, command, lock);
}
}  // namespace

// Calls made before this point, such as opening files, are left out of the counts.
void start_counting_host_calls() {
  counted_host_reads = 0;
  counted_lock_requests = 0;
  host_calls.pread = counting_pread;
  host_calls.fcntl_lock = counting_lock;
}

// Puts the whole table back. The counters keep their values, to be read after counting ends.
void stop_counting_host_calls() { host_calls = host_calls_default; }

const std::string& micro_board_dir() { return board_dir; }
const std::string& micro_scratch_dir() { return scratch_dir; }

int main(int argc, char** argv) {
  // Has to come first: it takes Google Benchmark's own flags out of argv, and the loop below
  // rejects what it does not know.
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--board") == 0 && i + 1 < argc) {
      board_dir = argv[++i];
    } else if (std::strcmp(argv[i], "--scratch") == 0 && i + 1 < argc) {
      scratch_dir = argv[++i];
    } else {
      fprintf(stderr, "micro_bench: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  // The benchmarks read the folder while they run, so it must be settled and exist before they
  // start.
  if (scratch_dir.empty()) scratch_dir = (std::filesystem::temp_directory_path() / "brelmoxa-micro").string();
  std::filesystem::create_directories(scratch_dir);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
