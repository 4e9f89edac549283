// The pause of every retry loop, on its own so that a caller that only waits,
// or a test that counts the waits, need not take the whole host layer.
#pragma once

// Production waits really sleep; tests replace the pointer to count pauses
// instead.
extern void (*host_pause)(unsigned milliseconds);
void host_sleep_ms(unsigned milliseconds);
