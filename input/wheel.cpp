#include "input/wheel.h"

#include <cmath>
#include <cstdint>

#include "agent/lifecycle.h"
#include "agent/records.h"
#include "agent/state.h"
#include "input/keys.h"
#include "platform/events.h"

namespace hidagent {

namespace {

constexpr double kMaxAmount = 1000;

}  // namespace

void handleWheel(const Command& command) {
  std::optional<double> x = number(command, "x");
  if (!x || std::fabs(*x) > kMaxAmount) finish(kExitBadInput);
  std::optional<double> y = number(command, "y");
  if (!y || std::fabs(*y) > kMaxAmount) finish(kExitBadInput);
  if (dryRun) {
    emit({{"type", "wheel"}, {"x", *x}, {"y", *y}});
    return;
  }
  // Whole pixels toward zero, negated: the wheels count the other way round from the command.
  int32_t vertical = -static_cast<int32_t>(*y);
  int32_t horizontal = -static_cast<int32_t>(*x);
  Event* event = createScrollWheelEvent(vertical, horizontal);
  if (event == nullptr) return;
  setFlags(event, flags());
  post(event);
}

}  // namespace hidagent
