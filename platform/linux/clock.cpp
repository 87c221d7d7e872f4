// Clocks on Linux.
#include <time.h>

#include "platform/clock.h"

namespace hidagent {

namespace {

double secondsOf(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

// Unlike the wall clock, setting the time does not move it.
double heartbeatClock() { return secondsOf(CLOCK_BOOTTIME); }

double systemUptime() { return secondsOf(CLOCK_MONOTONIC); }

}  // namespace hidagent
