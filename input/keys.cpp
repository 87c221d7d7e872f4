#include "input/keys.h"

#include <cmath>

#include "agent/lifecycle.h"
#include "agent/records.h"
#include "agent/state.h"
#include "platform/events.h"

namespace hidagent {

namespace {

constexpr double kMaxKeyCode = 127;

// A flag is set while either of its two keys is held.
struct Modifier {
  uint16_t left;
  uint16_t right;
  uint64_t flag;
};

constexpr Modifier kModifiers[] = {
    {56, 60, 0x20000},   // shift
    {59, 62, 0x40000},   // control
    {58, 61, 0x80000},   // option
    {55, 54, 0x100000},  // command
};

}  // namespace

void handleKey(const Command& command) {
  std::optional<double> code = number(command, "code");
  if (!code || *code < 0 || *code > kMaxKeyCode || *code != std::round(*code)) {
    finish(kExitBadInput);
  }
  std::optional<bool> down = boolean(command, "down");
  if (!down) finish(kExitBadInput);
  key(static_cast<uint16_t>(*code), *down);
}

void key(uint16_t code, bool down) {
  if (down) {
    heldKeys.insert(code);
  } else {
    heldKeys.erase(code);
  }
  if (dryRun) {
    emit({{"code", int64_t{code}}, {"down", down}, {"type", "key"}});
    return;
  }
  Event* event = createKeyboardEvent(code, down);
  if (event == nullptr) return;
  setFlags(event, flags());
  post(event);
}

uint64_t flags() {
  uint64_t mask = 0;
  for (const Modifier& modifier : kModifiers) {
    if (heldKeys.count(modifier.left) || heldKeys.count(modifier.right)) mask |= modifier.flag;
  }
  return mask;
}

}  // namespace hidagent
