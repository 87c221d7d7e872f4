// What the Windows backend's files share: the keys' places on a PC keyboard,
// and the layout that turns them into characters.
#pragma once

#include <windows.h>

#include <cstdint>

namespace hidagent {

// The PC keyboard's set-1 scan code of the key at the same place as virtual key
// `code`, with 0xE000 added for an extended key; 0 when there is none.
uint16_t scanCode(uint16_t code);

// What scanCode() gives for Pause, which has no scan code of its own.
constexpr uint16_t kPauseScanCode = 0xE11D;

// The keyboard layout of the window in front, which takes the keys: the one
// that turns them into characters.
HKL activeLayout();

// Where the stop's bound ends the process from its own thread, `release`
// runs there first, so that the keys and buttons the agent's input left down
// are let go of even while the main thread is blocked. It must be safe on any thread.
void releaseBeforeTheBoundEnds(void (*release)());

// True while standard input's reader thread holds bytes the main thread has
// not taken; safe on any thread. The watchdog's stop then gives the main
// thread a little longer to read them: a heartbeat may be among them.
bool unreadInputWaits();

}  // namespace hidagent
