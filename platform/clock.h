// The clocks and the user setting that the watchdog and click counting use.
#pragma once

namespace hidagent {

// Seconds on a clock that never steps and keeps counting while the system sleeps.
double heartbeatClock();
// Seconds since system start; never runs backwards.
double systemUptime();
// The user's double-click interval in seconds.
double doubleClickInterval();

}  // namespace hidagent
