#include "tests/support/held_run.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <unistd.h>

#include "boardlib/dataset.h"
#include "converter/command_line.h"
#include "tests/support/converter_words.h"
#include "tests/support/scratch.h"

HeldRun::HeldRun(const std::vector<std::string>& args, const std::vector<HeldCall>& calls,
                 const std::vector<HostFault>& faults) {
  int cue[2], held[2];
  if (pipe(cue) != 0 || pipe(held) != 0) throw std::runtime_error("pipe failed");
  program = std::make_unique<StartedProgram>("/bin/false", std::vector<std::string>{}, [=]() mutable {
    close(cue[1]);
    close(held[0]);
    HostFaults::install();
    for (const HeldCall& call : calls)
      HostFaults::arm({.call = call.call, .nth = call.nth, .file = call.file, .before = [cue, held] {
                         char c = 'h';
                         if (write(held[1], &c, 1) != 1) _exit(124);
                         // A stop signal interrupts the wait: it is noted, and the run meets it after this call.
                         while (read(cue[0], &c, 1) < 0 && errno == EINTR) {
                         }
                       }});
    for (const HostFault& fault : faults) HostFaults::arm(fault);
    reset_board_for_test();
    board.error_hook = fatal_error;
    int status = run_converter_with(args);
    exit(status);  // the exit cleanup of the program, as it runs
  });
  close(cue[0]);
  close(held[1]);
  cue_fd = cue[1];
  held_fd = held[0];
  if (!held_again()) throw std::runtime_error("the run did not reach the held call");
}

HeldRun::~HeldRun() {
  if (cue_fd >= 0) close(cue_fd);
  if (held_fd >= 0) close(held_fd);
}

void HeldRun::release() {
  // The child may be gone already (killed by the test): no SIGPIPE for that.
  void (*previous)(int) = signal(SIGPIPE, SIG_IGN);
  char c = 'g';
  if (write(cue_fd, &c, 1) != 1) {
  }
  signal(SIGPIPE, previous);
}

bool HeldRun::held_again() {
  char c;
  return read(held_fd, &c, 1) == 1;
}
