// Keys and the modifier flags that held modifier keys produce.
#pragma once

#include <cstdint>

#include "agent/commands.h"

namespace hidagent {

// The "key" command: "code" 0 to 127, whole; "down" a boolean.
void handleKey(const Command& command);

// Presses or releases one key, recording it as held or not, and posts its event.
void key(uint16_t code, bool down);

// The modifier mask of the keys now held.
uint64_t flags();

}  // namespace hidagent
