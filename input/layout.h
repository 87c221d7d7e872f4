// Telling what each key types under the keyboard layout in force.
#pragma once

#include "agent/commands.h"

namespace hidagent {

// The "layout" command: one record with the character each virtual key code
// types alone ("plain") and with Shift ("shift"), an empty string where none.
void handleLayout(const Command& command);

}  // namespace hidagent
