// The clocks and the user setting that the watchdog and click counting use.
#pragma once

namespace hidagent {

// Wall-clock time in seconds since the epoch.
double wallClock();
// Seconds since system start; never runs backwards.
double systemUptime();
// The user's double-click interval in seconds.
double doubleClickInterval();

}  // namespace hidagent
