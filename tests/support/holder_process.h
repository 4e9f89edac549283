// Another program on the same files, for the Windows tests.
#pragma once

#include <string>
#include <vector>

#include "tests/support/windows_process.h"

// The helper program of the Windows tests (a plain Windows program that does
// not link the library): it opens PATH with ACCESS (r, w, rw) granting SHARE
// (none, read, write, readwrite), locks [OFFSET, OFFSET + LENGTH) when they are
// given (exclusive, or shared when "shared" follows), prints "ok" or what the system refused ("open error N", "lock error
// N"), and keeps the file so until its standard input ends.
struct HolderProcess {
  explicit HolderProcess(const std::vector<std::string>& args);
  ~HolderProcess();
  HolderProcess(const HolderProcess&) = delete;
  HolderProcess& operator=(const HolderProcess&) = delete;
  // Lets go of the file and waits until the helper has gone. Safe to call twice.
  void release();

  std::string answer;  // "ok", "open error N" or "lock error N"
  ChildProcess child;
};

// Runs the helper once, without holding anything afterwards, and returns its answer.
std::string ask_holder(const std::vector<std::string>& args);
