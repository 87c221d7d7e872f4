// The pointer: position, buttons, and click counting.
#pragma once

#include <cstdint>

#include "agent/commands.h"
#include "platform/events.h"

namespace hidagent {

// The "pointer" command: "x" and "y" within 150000 either way; "buttons" 0 to 7, whole.
void handlePointer(const Command& command);

// Moves to `position` with `newButtons` held: one drag or move when the mask is
// unchanged, otherwise a press or release per changed button.
void pointer(int64_t newButtons);

// One mouse event at `position`: updates the click history and posts the event.
void mouse(uint32_t type, uint32_t button);

}  // namespace hidagent
