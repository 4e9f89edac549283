// Lookups: users by name key in the loaded indexes (in memory only), and
// records of a conference index file by sort key (one locked read per probe).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/micro.h"
#include "boardlib/boardfiles.h"
#include "boardlib/dataset.h"
#include "boardlib/index.h"
#include "boardlib/msgbase.h"
#include "boardlib/share.h"
#include "common/bytes.h"
#include "platform/platform.h"

namespace {

// ---------------------------------------------------------------- find_user

bool board_opened = false;

void open_lookup_board() {
  if (board_opened) return;
  snprintf(board.directory, sizeof board.directory, "%s\\", micro_board_dir().c_str());
  open_board_files();
  board_opened = true;
}

// Keys of users the board holds, by name and by alias, in a shuffled order.
std::vector<uint32_t> present_keys() {
  std::vector<uint32_t> keys;
  for (size_t i = 0; i < board.users; ++i) {
    keys.push_back(index_key(board.user_index, i));
    if (board.alias_index != nullptr) keys.push_back(index_key(board.alias_index, i));
  }
  std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
  return keys;
}

void lookups(benchmark::State& state, bool present) {
  if (micro_board_dir().empty()) {
    state.SkipWithError("no --board given");
    return;
  }
  open_lookup_board();
  std::vector<uint32_t> keys = present_keys();
  if (keys.empty()) {
    state.SkipWithError("the board has no users");
    return;
  }
  // A key next to a present one is almost never present itself; the rare
  // exception changes nothing measurable.
  if (!present)
    for (uint32_t& key : keys) key ^= 0x00010000u;
  size_t next = 0;
  int64_t found = 0;
  for (auto _ : state) {
    found += find_user(keys[next]) != -1;
    if (++next == keys.size()) next = 0;
  }
  benchmark::DoNotOptimize(found);
  if (present && found != static_cast<int64_t>(state.iterations())) state.SkipWithError("a present key was not found");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["users"] = board.users;
}

void BM_find_user_present(benchmark::State& state) { lookups(state, true); }
void BM_find_user_absent(benchmark::State& state) { lookups(state, false); }

// ---------------------------------------------------------------- find_conf_idx

constexpr int16_t CONF_IDX_RECORDS = 32767;  // the most a 16-bit record number reaches
constexpr int16_t BENCH_CONFERENCE = 1;

// Ascending signed keys, negative ones first, with gaps so that absent keys
// fall between records.
int32_t key_of_record(int32_t n) { return (n - 16384) * 4; }

void write_conf_index(const std::string& dir) {
  std::filesystem::create_directories(dir + "/MWORK");
  char name[32];
  snprintf(name, sizeof name, "/MWORK/M%04d.IDX", BENCH_CONFERENCE);
  FILE* out = fopen((dir + name).c_str(), "wb");
  if (out == nullptr) return;
  for (int32_t n = 1; n <= CONF_IDX_RECORDS; ++n) {
    uint8_t record[CONF_IDX_RECORD_SIZE] = {};
    put_u32(record + CONF_IDX_SORT_KEY_OFFSET, static_cast<uint32_t>(key_of_record(n)));
    fwrite(record, sizeof record, 1, out);
  }
  fclose(out);
}

void conf_searches(benchmark::State& state, bool present) {
  std::string dir = micro_scratch_dir() + "/confboard";
  write_conf_index(dir);
  snprintf(board.directory, sizeof board.directory, "%s\\", dir.c_str());
  detect_share();
  if (board.conf_idx_stream != nullptr) fclose(board.conf_idx_stream);
  open_conf_idx(BENCH_CONFERENCE);
  std::vector<int32_t> records;
  for (int32_t n = 1; n <= CONF_IDX_RECORDS; ++n) records.push_back(n);
  std::shuffle(records.begin(), records.end(), std::mt19937(11));

  start_counting_host_calls();
  size_t next = 0;
  int64_t wrong = 0;
  for (auto _ : state) {
    int32_t n = records[next];
    int16_t got = find_conf_idx(key_of_record(n) + (present ? 0 : 1));
    wrong += present ? got != n : got != -1;
    if (++next == records.size()) next = 0;
  }
  stop_counting_host_calls();
  fclose(board.conf_idx_stream);
  board.conf_idx_stream = nullptr;
  if (wrong != 0) state.SkipWithError("a search gave a wrong record");
  double searches = static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["records"] = CONF_IDX_RECORDS;
  state.counters["probe_limit"] = std::floor(std::log2(CONF_IDX_RECORDS)) + 1;
  // Every probe locks and unlocks its record once.
  state.counters["probes_per_search"] = static_cast<double>(counted_lock_requests) / 2 / searches;
  state.counters["preads_per_search"] = static_cast<double>(counted_host_reads) / searches;
}

void BM_find_conf_idx_present(benchmark::State& state) { conf_searches(state, true); }
void BM_find_conf_idx_absent(benchmark::State& state) { conf_searches(state, false); }

}  // namespace

BENCHMARK(BM_find_user_present);
BENCHMARK(BM_find_user_absent);
BENCHMARK(BM_find_conf_idx_present);
BENCHMARK(BM_find_conf_idx_absent);
