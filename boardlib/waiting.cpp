#include "boardlib/waiting.h"

#include <cstdio>

#include "boardlib/output.h"
#include "boardlib/standard_error.h"
#include "platform/pause.h"

namespace {

thread_local RecordWaitScope* innermost = nullptr;

unsigned whole_seconds(unsigned ms) { return ms / 1000; }

}  // namespace

Wait make_wait(const std::string& subject, const std::string& why, unsigned most_ms) {
  return Wait{subject, why, most_ms, 0, 0, 0};
}

void pause_after_refusal(Wait* wait) {
  // What the program printed shows in a log while it waits.
  flush_output();
  host_pause(SHARE_PAUSE_MS);
  wait->waited_ms += SHARE_PAUSE_MS;
  ++wait->refusals;
  bool first = wait->refusals == QUIET_REFUSALS;
  bool again = wait->refusals > QUIET_REFUSALS && wait->waited_ms - wait->reported_ms >= WAIT_REPORT_MS;
  if (!first && !again) return;
  wait->reported_ms = wait->waited_ms;
  print_error_line("waiting for %s, %s: %u s so far, at most %u s", wait->subject.c_str(), wait->why.c_str(),
                   whole_seconds(wait->waited_ms), whole_seconds(wait->most_ms));
}

RecordWaitScope::RecordWaitScope(const char* name, int32_t record, unsigned most_ms)
    : name(name), record(record), most_ms(most_ms), started(false), wait(), outer(innermost) {
  innermost = this;
}

// Scopes must end in reverse order, or innermost would point to a dead one.
RecordWaitScope::~RecordWaitScope() { innermost = outer; }

Wait* current_record_wait() {
  if (innermost == nullptr) return nullptr;
  if (!innermost->started) {
    innermost->wait = make_wait(wait_subject(innermost->name, innermost->record), "locked by another program",
                                innermost->most_ms);
    innermost->started = true;
  }
  return &innermost->wait;
}

std::string wait_subject(const char* name, int32_t record) {
  std::string subject = name;
  if (record > 0) subject += " record " + std::to_string(record);
  return subject;
}
