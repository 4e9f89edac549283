// Shared by the micro benchmarks: the folders given on the command line.
#pragma once

#include <string>

// A converted board to look users up on (--board DIR); empty when none was given.
const std::string& micro_board_dir();
// A folder the benchmarks may fill with files of their own (--scratch DIR).
const std::string& micro_scratch_dir();
