// Key codes on X11: the fixed translation of virtual key codes, and the
// spare keycodes borrowed to type characters the layout lacks.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>

namespace hidagent {

// The X keycode of the key at the same place as virtual key `code`; 0 when there is none.
KeyCode x11KeyCode(uint16_t code);

// Whether a spare keycode is there to borrow (or already bound).
bool canBorrow();

// Whether the agent has bound the keycode to a character.
bool isBorrowed(KeyCode keycode);

// The borrowed keycode bound to `keysym`; 0 when none is.
KeyCode borrowedKeycode(KeySym keysym);

// Binds as many of `wanted` (keysyms not bound yet, in the order they are
// needed) as the spare keycodes allow, in one change of the keymap. It takes
// the least recently used keycodes, sparing those bound to a keysym of
// `keep`, and first waits, taking signals, until each has been left alone
// long enough for clients to have read its last use. Returns how many it bound.
size_t bindKeysyms(const KeySym* wanted, size_t count, const KeySym* keep, size_t keepCount);

// Notes that a borrowed keycode was just typed.
void markUsed(KeyCode keycode);

// Gives every keycode still bound by the agent its empty mapping back, after
// the last use has had time to be read. Keycodes another client or a new
// layout has taken since are left as they are.
void restoreBorrowedKeycodes();

}  // namespace hidagent
