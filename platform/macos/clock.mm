// Clocks and the double-click interval from the system, Foundation and AppKit.
#import <AppKit/AppKit.h>
#include <time.h>

#include "platform/clock.h"

namespace hidagent {

// CLOCK_MONOTONIC on macOS cannot be set, and it keeps counting while the
// system sleeps (CLOCK_UPTIME_RAW stops), so a controller that went quiet
// across a sleep is noticed at the first tick after waking.
double heartbeatClock() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Objective-C calls may leave autoreleased objects behind, and their callers
// run outside any pool (start-up runs before the main queue does), so each
// call has a pool of its own.
double systemUptime() {
  @autoreleasepool {
    return [[NSProcessInfo processInfo] systemUptime];
  }
}

double doubleClickInterval() {
  @autoreleasepool {
    return [NSEvent doubleClickInterval];
  }
}

}  // namespace hidagent
