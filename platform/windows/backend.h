// What the Windows backend's files share: the key positions, the process's
// preparation for posting input, and the input the backend has queued.
#pragma once

#include <cstdint>

namespace hidagent {

// The PC keyboard's set-1 scan code of the key at the same place as virtual key
// `code`, with 0xE000 added for an extended key; 0 when there is none.
uint16_t scanCode(uint16_t code);

// Makes the process per-monitor DPI aware, once, before any coordinate is read:
// every position is then in the virtual desktop's pixels.
void prepareDesktop();

}  // namespace hidagent
