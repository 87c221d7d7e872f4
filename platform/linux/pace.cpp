// The pace of floods on Wayland compositors, shared by the backends whose
// events reach Wayland clients.
#include <algorithm>

#include "platform/clock.h"
#include "platform/linux/backend.h"
#include "platform/loop.h"

namespace hidagent {

namespace {

constexpr double kClientEventsPerSecond = 10000;
constexpr double kClientEventBurst = 4000;
constexpr double kClientEventRefill = 200;

}  // namespace

void paceClientEvents(double events, void (*sendQueued)()) {
  static double allowance = kClientEventBurst;
  static double last = systemUptime();
  double now = systemUptime();
  allowance = std::min(kClientEventBurst, allowance + (now - last) * kClientEventsPerSecond);
  last = now;
  if (allowance < events) {
    // Waiting for a few hundred at once keeps the waits few and long.
    double wanted = events + kClientEventRefill;
    sendQueued();
    waitTakingEvents((wanted - allowance) / kClientEventsPerSecond);
    allowance = wanted;
    last = systemUptime();
  }
  allowance -= events;
}

}  // namespace hidagent
