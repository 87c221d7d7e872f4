#include "input/pointer.h"

#include <algorithm>
#include <cmath>

#include "agent/lifecycle.h"
#include "agent/records.h"
#include "agent/state.h"
#include "input/keys.h"
#include "platform/clock.h"
#include "platform/events.h"

namespace hidagent {

namespace {

constexpr double kMaxCoordinate = 150000;
constexpr int64_t kMaxButtons = 7;
constexpr double kClickRadius = 4.0;  // points; a press farther away starts a new count
constexpr int64_t kMaxClickCount = 3;

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

void handlePointer(const Command& command) {
  std::optional<double> x = number(command, "x");
  if (!x || std::fabs(*x) > kMaxCoordinate) finish(kExitBadInput);
  std::optional<double> y = number(command, "y");
  if (!y || std::fabs(*y) > kMaxCoordinate) finish(kExitBadInput);
  std::optional<double> mask = number(command, "buttons");
  if (!mask || *mask < 0 || *mask > kMaxButtons || *mask != std::round(*mask)) {
    finish(kExitBadInput);
  }
  position = {*x, *y};
  pointer(static_cast<int64_t>(*mask));
}

void pointer(int64_t newButtons) {
  int64_t old = buttons;
  buttons = newButtons;
  if (newButtons == old) {
    // A motion: a drag of the first held button in table order, or a plain move.
    for (const MouseBinding& row : mouseBindings) {
      if (row.mask & newButtons) {
        mouse(row.drag, row.button);
        return;
      }
    }
    mouse(kMoved, 0);
    return;
  }
  for (const MouseBinding& row : mouseBindings) {
    if ((old ^ newButtons) & row.mask)
      mouse((newButtons & row.mask) ? row.down : row.up, row.button);
  }
}

void mouse(uint32_t type, uint32_t button) {
  int64_t count = 0;
  auto entry = clicks.find(button);
  if (isMouseDown(type)) {
    // Only a press needs the time; motion is frequent and skips the clock.
    double now = systemUptime();
    count = 1;
    if (entry != clicks.end() && distance(entry->second.point, position) <= kClickRadius &&
        now - entry->second.time <= doubleClickInterval()) {
      count = std::min(entry->second.count + 1, kMaxClickCount);
    }
    clicks[button] = ClickState{now, position, count};
  } else if (isMouseUp(type)) {
    count = entry != clicks.end() ? entry->second.count : 1;
  } else if (entry != clicks.end() && distance(entry->second.point, position) > kClickRadius) {
    clicks.erase(entry);
  }

  if (dryRun) {
    emit({{"clickCount", count},
          {"event", int64_t{type}},
          {"type", "mouse"},
          {"x", position.x},
          {"y", position.y}});
    return;
  }
  Event* event = createMouseEvent(type, position, button);
  if (event == nullptr) return;
  setFlags(event, flags());
  setClickState(event, count);
  post(event);
}

}  // namespace hidagent
