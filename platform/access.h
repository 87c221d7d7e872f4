// Whether the agent may post input events at all.
#pragma once

namespace hidagent {

// True when the system lets this process post input events.
bool isProcessTrusted();

// Asks the backend to call `lost` as soon as it notices the permission is gone,
// between watchdog ticks. Backends that cannot tell early never call it.
void watchPermission(void (*lost)());

}  // namespace hidagent
