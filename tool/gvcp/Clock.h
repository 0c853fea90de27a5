// Millisecond clock of the control stack.
#pragma once

#include <cstdint>

// Milliseconds of a monotonic clock.
double GetTickMs();
// Suspends the calling thread for ms milliseconds.
void SleepMs(uint32_t ms);
