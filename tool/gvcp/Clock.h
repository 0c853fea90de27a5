// Millisecond clock of the control stack.
#pragma once

#include <cstdint>

// Milliseconds of a monotonic clock.
double GetTickMs();
// Suspends the calling thread for ms milliseconds.
void SleepMs(uint32_t ms);
// The part of a wait of leftMs milliseconds that one socket wait takes: the
// socket layer and poll() take a signed 32-bit millisecond count, so a
// longer wait is made of several such parts. 0 when nothing is left.
int WaitSliceMs(double leftMs);
