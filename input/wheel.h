// Scrolling.
#pragma once

#include "agent/commands.h"

namespace hidagent {

// The "wheel" command: "x" and "y" in pixels, each within 1000 either way.
void handleWheel(const Command& command);

}  // namespace hidagent
