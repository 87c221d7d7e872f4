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

}  // namespace hidagent
