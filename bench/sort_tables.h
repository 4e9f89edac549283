// The two name-index tables exactly as a run holds them just before its final
// sorts, rebuilt from the board before the run and the files after it, so the
// sorts can be timed on their own and the saved indexes checked against them.
#pragma once

#include <string>

#include "bench/harness.h"

struct PresortTables {
  size_t users = 0;      // records in USERS.DAT before the run
  size_t converted = 0;  // records the run appended
  Bytes user_index;      // (users + converted) entries
  Bytes alias_index;
};

PresortTables rebuild_presort_tables(const std::string& board_before, const std::string& board_after);

// Sorts copies of both tables reps times; the median seconds of one pair of
// sorts. Fails the benchmark when the sorted tables differ from the index
// files the run saved under board_after.
double time_final_sorts(const PresortTables& tables, const std::string& board_after, int reps);
