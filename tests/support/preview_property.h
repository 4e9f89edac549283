// What the preview promises about the check: every Problem line that
// boardcheck prints after a conversion about a converted user was foreseen by
// a Warning of the preview about that user's Spitfire record.
#pragma once

#include <string>

// Runs the preview, the conversion and the check of the Spitfire directory sf
// onto the board orv, and checks the promise with gtest expectations. Returns
// the number of Problem lines about converted users (0 leaves it untested).
int expect_problems_foreseen(const std::string& sf, const std::string& orv);
