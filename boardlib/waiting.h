// Waiting for another program, made visible: the retry loops of the opens and
// the locks pause through here, and after the first few refusals, and then
// after every further 10 seconds of waiting, one line on standard error says
// what is waited for, for how long so far and at most:
//
//   brelmoxa: waiting for USERS.DAT record 3, locked by another program: 3 s so far, at most 600 s
//
// Waiting time is counted in pauses (pauses x their length), never read off a
// clock, so a test that counts pauses sees exactly the lines a real wait prints.
#pragma once

#include <cstdint>
#include <string>

// How often an open or a lock is tried before it is given up, and the pause
// after each refused attempt.
constexpr int SHARE_ATTEMPTS = 60;         // opens and locks alike
constexpr unsigned SHARE_PAUSE_MS = 1000;  // after each refused attempt

// Refusals in silence before the first line, and the waiting between lines.
constexpr int QUIET_REFUSALS = 3;
constexpr unsigned WAIT_REPORT_MS = 10000;

struct Wait {
  std::string subject;  // "USERS.DAT record 3", "SYSDAT1.DAT"
  std::string why;      // "locked by another program"
  unsigned most_ms;     // the longest this wait can last
  unsigned waited_ms;   // paused so far
  int refusals;
  unsigned reported_ms;  // waited_ms when the last line was printed
};

Wait make_wait(const std::string& subject, const std::string& why, unsigned most_ms);

// One refusal: pauses SHARE_PAUSE_MS through host_pause, counts it, and
// prints the line when one is due.
void pause_after_refusal(Wait* wait);

// The wait that the lock loops of one record transfer share over all its
// attempts, so that its lines and its "at most" speak of the whole record.
// While one is in scope, every lock loop on this thread reports against it;
// outside, a lock loop reports on its own, naming the stream's file.
struct RecordWaitScope {
  // name as in the record's error messages (kept, not copied: it must outlive
  // the scope); record 0 for a file of one record. Costs nothing until a lock
  // is refused.
  RecordWaitScope(const char* name, int32_t record, unsigned most_ms);
  ~RecordWaitScope();
  RecordWaitScope(const RecordWaitScope&) = delete;
  RecordWaitScope& operator=(const RecordWaitScope&) = delete;
  const char* name;
  int32_t record;
  unsigned most_ms;
  bool started;
  Wait wait;
  RecordWaitScope* outer;
};

// The record wait in scope (begun on the first call), or null.
Wait* current_record_wait();

// "NAME" or "NAME record N".
std::string wait_subject(const char* name, int32_t record);
