#include "platform/wayland/pace.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/loop.h"

namespace hidagent {

namespace {

constexpr double kClientEventsPerSecond = 10000;
constexpr double kClientEventBurst = 4000;
constexpr double kClientEventRefill = 200;

}  // namespace

void paceClientEvents(double events, void (*send)()) {
  static double allowance = kClientEventBurst;
  static double last = systemUptime();
  double now = systemUptime();
  allowance = std::min(kClientEventBurst, allowance + (now - last) * kClientEventsPerSecond);
  last = now;
  if (allowance < events) {
    // Waiting for a few hundred at once keeps the waits few and long.
    double wanted = events + kClientEventRefill;
    send();
    waitTakingEvents((wanted - allowance) / kClientEventsPerSecond);
    allowance = wanted;
    last = systemUptime();
  }
  allowance -= events;
}

}  // namespace hidagent
