// Reading a large text file line by line: the board's buffered reader (one
// locked read per block of up to 30 KiB, CR LF folded) against the runtime's
// plain line read of the same file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "bench/micro.h"
#include "boardlib/share.h"
#include "boardlib/textio.h"

namespace {

constexpr int64_t TEXT_FILE_BYTES = 64ll * 1024 * 1024;
constexpr int16_t LINE_ROOM = 256;

// Lines of 0 to 120 printable characters ending in CR LF, as a DOS text file
// has them, or in LF alone; each file made once per run of the benchmarks.
const std::string& text_file(bool crlf) {
  static std::string paths[2];
  std::string& path = paths[crlf ? 1 : 0];
  if (!path.empty()) return path;
  path = micro_scratch_dir() + (crlf ? "/CRLF.TXT" : "/LF.TXT");
  FILE* out = fopen(path.c_str(), "wb");
  if (out == nullptr) return path;
  std::mt19937 random(5);
  std::string line;
  for (int64_t written = 0; written < TEXT_FILE_BYTES; written += static_cast<int64_t>(line.size())) {
    line.assign(random() % 121, ' ');
    for (char& c : line) c = static_cast<char>(' ' + random() % 95);
    line += crlf ? "\r\n" : "\n";
    fwrite(line.data(), 1, line.size(), out);
  }
  fclose(out);
  return path;
}

void BM_read_text_line_64MiB(benchmark::State& state) {
  detect_share();  // refills lock their block, as on a shared board
  const std::string& path = text_file(state.range(0) != 0);
  char line[LINE_ROOM];
  int64_t lines = 0;
  start_counting_host_calls();
  for (auto _ : state) {
    TextReader* reader = open_text_reader(path.c_str());
    if (reader == nullptr) {
      state.SkipWithError("cannot open the text file");
      return;
    }
    while (read_text_line(line, LINE_ROOM, reader) != nullptr) ++lines;
    close_text_reader(reader);
  }
  stop_counting_host_calls();
  double refills = static_cast<double>(state.iterations()) * static_cast<double>(TEXT_FILE_BYTES) / TEXT_REFILL_MAX;
  state.counters["host_reads_per_refill"] = static_cast<double>(counted_host_reads) / refills;
  state.counters["locks_per_refill"] = static_cast<double>(counted_lock_requests) / 2 / refills;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * TEXT_FILE_BYTES);
  state.counters["lines"] = static_cast<double>(lines) / static_cast<double>(state.iterations());
}

void BM_fgets_64MiB(benchmark::State& state) {
  const std::string& path = text_file(state.range(0) != 0);
  char line[LINE_ROOM];
  int64_t lines = 0;
  for (auto _ : state) {
    FILE* in = fopen(path.c_str(), "rb");
    if (in == nullptr) {
      state.SkipWithError("cannot open the text file");
      return;
    }
    while (fgets(line, LINE_ROOM, in) != nullptr) ++lines;
    fclose(in);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * TEXT_FILE_BYTES);
  state.counters["lines"] = static_cast<double>(lines) / static_cast<double>(state.iterations());
}

}  // namespace

// Argument: 1 for CR LF line ends, 0 for LF alone.
BENCHMARK(BM_read_text_line_64MiB)->ArgName("crlf")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fgets_64MiB)->ArgName("crlf")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
