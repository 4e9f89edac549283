// The conversion as the program runs it (its own stop signals, the default
// fatal message and exit), in a forked child of the test, held at chosen host
// calls until the test lets it go on: the moment is forced through the host
// call table, never left to timing. Another program can hold no lock to stop a
// run part way (the run holds the region past the board's last record), so
// this is how a test catches a run in the middle.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/host_faults.h"
#include "tests/support/started_program.h"

// The nth call of its kind on file (the last component of its path), from
// the run's start.
struct HeldCall {
  HostCall call;
  std::string file;
  int nth;
};

struct HeldRun {
  // Starts BRELMOXA args and returns once the child is held at the first of
  // calls, before it is made; faults are armed in the child beside them.
  HeldRun(const std::vector<std::string>& args, const std::vector<HeldCall>& calls,
          const std::vector<HostFault>& faults = {});
  HeldRun(const std::vector<std::string>& args, const std::string& file, int nth_write)
      : HeldRun(args, {{HostCall::PWRITE, file, nth_write}}) {}
  ~HeldRun();
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  // Lets the call the child is held at go on (nothing when it has gone).
  void release();
  // Waits until the child is held at its next call; false when it ended first.
  bool held_again();

  std::unique_ptr<StartedProgram> program;
  int cue_fd = -1;   // the test's end of the pipe the child waits on
  int held_fd = -1;  // the child says here that it is held
};
