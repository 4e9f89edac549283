// The conversion as the program runs it (its own stop signals, the default
// fatal message and exit), in a forked child of the test, held at one chosen
// host call until the test lets it go: the moment is forced through the host
// call table, never left to timing. Another program can hold no lock to stop a
// run part way any more (the run holds the region past the board's last
// record), so this is how a test catches a run in the middle.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/started_program.h"

struct HeldRun {
  // Starts BRELMOXA args and returns once the child is held before its nth
  // write to file (the last component of its path).
  HeldRun(const std::vector<std::string>& args, const std::string& file, int nth);
  ~HeldRun();
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  // Lets the held write go on. Safe to call twice.
  void release();

  std::unique_ptr<StartedProgram> program;
  int cue_fd = -1;   // the test's end of the pipe the child waits on
  int held_fd = -1;  // the child says here that it is held
};
