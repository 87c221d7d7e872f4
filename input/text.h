// Typing runs of Unicode text.
#pragma once

#include "agent/commands.h"

namespace hidagent {

// The "text" command: "text" a non-empty string of at most 512 UTF-16 code
// units, typed as key press and release pairs of at most 20 units each.
void handleText(const Command& command);

}  // namespace hidagent
