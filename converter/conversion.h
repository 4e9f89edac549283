// One conversion, from its banner to the run's last line: the board opened
// and every refusal made, the users chosen, the journal written, each user
// appended and keyed, the indexes saved and the journal committed.
#pragma once

#include <vector>

// The program's banner: the first lines of a conversion, of the help and of a
// usage error.
void print_banner();

// Converts the Spitfire file of arguments[0] onto the board of arguments[1]
// (words past them are ignored, and said so on standard error), with the
// report file report_path (null for none); returns the exit status of a run
// that ends normally. run_state.h holds what it sets up.
int run_conversion(const std::vector<const char*>& arguments, const char* report_path);
