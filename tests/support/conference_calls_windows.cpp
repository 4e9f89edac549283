// Windows has no replaceable table of host calls: nothing is watched, and the
// tests that look at what was are a POSIX host's.
#include "tests/support/msgbase_fixture.h"

void watch_conference_calls() {}

void stop_watching_conference_calls() {}
