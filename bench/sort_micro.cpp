// The end-of-run index sort on the largest table a board can hold.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "boardlib/boardfiles.h"
#include "boardlib/index.h"
#include "rules/plan.h"

namespace {

constexpr size_t LARGEST_TABLE = 32767;

std::vector<uint8_t> table_of(bool in_order) {
  std::vector<uint8_t> table(LARGEST_TABLE * INDEX_ENTRY_SIZE);
  std::mt19937 random(20240607);
  // The last key in order is 32766 * 131071 + 7 = 4294672393, just under 2^32, so no key wraps
  // round and the order holds. The record numbers stored beside the keys count from 1.
  for (size_t i = 0; i < LARGEST_TABLE; ++i) {
    // In order: increasing keys spread over the whole unsigned range.
    uint32_t key = in_order ? static_cast<uint32_t>(i * 131071u + 7u) : static_cast<uint32_t>(random());
    set_index_entry(table.data(), i, key, static_cast<uint16_t>(i + 1));
  }
  return table;
}

void sort_table(benchmark::State& state, bool in_order) {
  const std::vector<uint8_t> unsorted = table_of(in_order);
  std::vector<uint8_t> table(unsorted.size());
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration needs the unsorted table again, or all but the first would sort a sorted one.
    // The copy is made with the clock stopped.
    std::memcpy(table.data(), unsorted.data(), unsorted.size());
    state.ResumeTiming();
    sort_index(table.data(), LARGEST_TABLE);
    benchmark::DoNotOptimize(table.data());
  }
  // Looks at the table of the last iteration; equal neighbours pass, as random keys may repeat.
  for (size_t i = 1; i < LARGEST_TABLE; ++i)
    if (index_key(table.data(), i - 1) > index_key(table.data(), i)) state.SkipWithError("table left unsorted");
  // Counts entries, so the reported rate is entries sorted per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(LARGEST_TABLE));
}

void BM_sort_index_random_keys(benchmark::State& state) { sort_table(state, false); }
void BM_sort_index_keys_in_order(benchmark::State& state) { sort_table(state, true); }

}  // namespace

BENCHMARK(BM_sort_index_random_keys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sort_index_keys_in_order)->Unit(benchmark::kMillisecond);
