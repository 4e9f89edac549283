// Shared by the micro benchmarks: the folders given on the command line.
#pragma once

#include <string>

// A converted board to look users up on (--board DIR); empty when none was given.
const std::string& micro_board_dir();
// A folder the benchmarks may fill with files of their own (--scratch DIR).
const std::string& micro_scratch_dir();

// Host reads and lock requests (locks and unlocks alike) that the host layer
// makes while counting is on; start_counting_host_calls zeroes both.
extern long long counted_host_reads;
extern long long counted_lock_requests;
void start_counting_host_calls();
void stop_counting_host_calls();
