// Work done in a forked child of the test, as another process would do it:
// whatever it prints and its exit status come back to the test.
#pragma once

#include <functional>

#include "tests/support/scratch.h"

// Runs body in a forked child with standard input empty and standard output
// on a pipe; body's result is the child's exit status. Returns what the child
// printed and its status (128 + signal when a signal ended it).
ProgramResult run_in_forked_child(const std::function<int()>& body);
