/*
 * Starts the helper with "hold" added to its arguments and reads its answer before the constructor
 * returns, so a test can rely on the answer; release or destruction waits for the child.
 */
#include "tests/support/holder_process.h"

#include <stdexcept>

HolderProcess::HolderProcess(const std::vector<std::string>& args) {
  std::vector<std::string> holding = args;
  holding.push_back("hold");
  child = start_child(HOLDER_BINARY, holding);
  if (child.process == nullptr) throw std::runtime_error("cannot start the holder");
  answer = read_child_output(child, true);
}

HolderProcess::~HolderProcess() { release(); }

void HolderProcess::release() {
  if (child.process != nullptr) wait_for_child(child);
}

std::string ask_holder(const std::vector<std::string>& args) {
  HolderProcess holder(args);
  return holder.answer;
}
