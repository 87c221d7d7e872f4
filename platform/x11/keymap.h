// Key codes on X11: the fixed translation of virtual key codes, and the
// spare keycodes borrowed to type characters the keymap may not have.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

namespace hidagent {

// The X keycode of the key at the same place as virtual key `code`; 0 when there is none.
KeyCode x11KeyCode(uint16_t code);

// The keysym that types `point`: Return and Tab for newline and tab.
KeySym keysymForCodePoint(uint32_t point);

// A keycode that now types `keysym` at every level, borrowing a spare one if
// needed; 0 when the keymap has no spare keycode.
KeyCode bindKeysym(KeySym keysym);

// Gives every borrowed keycode its own mapping back.
void restoreBorrowedKeycodes();

}  // namespace hidagent
