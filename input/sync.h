// Waiting until the system has taken the input sent, and telling what it reports.
#pragma once

#include "agent/commands.h"

namespace hidagent {

// The "sync" command: once every event of the commands before it has been
// taken by the system, one record with the pointer position and the screens.
void handleSync(const Command& command);

}  // namespace hidagent
