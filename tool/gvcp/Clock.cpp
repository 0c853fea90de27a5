/*
 * Reads and waits on a steady clock, which changes to the system time do not move.
 */
#include "Clock.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <thread>

double GetTickMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int WaitSliceMs(double leftMs) {
  if (!(leftMs > 0)) return 0;
  // Rounding up makes 0.3 ms a wait of 1 instead of a poll with 0.
  const double rounded = std::ceil(leftMs);
  return rounded >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(rounded);
}
