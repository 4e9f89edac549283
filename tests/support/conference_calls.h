// What the host layer was asked while a conference test ran, recorded from
// watch_conference_calls() on (tests/support/msgbase_fixture.h) through the
// POSIX host's replaceable calls.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Every lock taken (not released) and every file opened. Each probe of a
// search is one locked read of 16 bytes, so the locks taken on an index file
// tell exactly which records a search read, in order.
struct LockRequest {
  off_t start;
  off_t length;
};
extern std::vector<LockRequest> lock_requests;
extern std::vector<std::string> opened_paths;
