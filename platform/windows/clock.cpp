// Clocks and the double-click setting on Windows.
#include "platform/clock.h"

#include <windows.h>

namespace hidagent {

// Milliseconds since start, counting while the system sleeps; setting the time does not move it.
double heartbeatClock() { return static_cast<double>(GetTickCount64()) / 1000.0; }

double systemUptime() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double doubleClickInterval() { return GetDoubleClickTime() / 1000.0; }

}  // namespace hidagent
