// The clock that keeps a log current (boardlib/output.h), on its own beside
// the pause, so that a part that only looks at the time need not take the
// whole host layer.
#pragma once

#include <cstdint>

// Milliseconds since some fixed moment, never going back (a monotonic clock:
// setting the system's time of day does not move it). Reached through the
// pointer, so that a test can set the time instead of waiting for it.
extern uint64_t (*host_clock_ms)();
uint64_t host_monotonic_ms();
