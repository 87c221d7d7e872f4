// The virtual keyboard: its keymaps (the layout's, and ones made to type
// text), the keys it holds, and the modifier state the compositor keeps.
#pragma once

#include <wayland-client.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace hidagent {

// A keyboard of the seat that keeps the keymap the compositor sends for the
// keyboard in use; released by the caller once that has come.
wl_keyboard* watchSeatKeymap(wl_seat* seat);

// The keymap text the seat's keyboard was sent, taken once; empty when none came.
std::string takeSeatKeymap();

// Compiles the layout keymap: the seat's, unless XKB_DEFAULT_LAYOUT names
// one; else XKB_DEFAULT_* when set, else the system's keyboard settings,
// else "us". False when it cannot be compiled.
bool loadLayoutKeymap();

// Uploads the layout keymap when another is in use (or none yet).
void useLayoutKeymap();

// Uploads, when needed, a keymap that types each code point of `points` at
// the keycode it writes to `keycodes`; none of them is a held key's.
// False when no such keymap can be made.
bool useTextKeymap(const uint32_t* points, size_t count, uint32_t* keycodes);

// The compositor's modifier mask for the agent's modifier flags.
uint32_t modifierMask(uint64_t flags);

// Makes the compositor's modifier state exactly `mask` depressed, nothing latched or locked.
void sendModifiers(uint32_t mask);

// Presses or releases the key at evdev `code`, remembering what is held.
void sendKey(uint32_t code, bool down);

// Presses and releases the key at xkb `keycode` of the text keymap.
void tapTextKey(uint32_t keycode);

// Releases every key still held, in ascending code order.
void releaseKeys();

// Forgets the keymaps and the state; the virtual keyboard is gone.
void dropKeyboard();

}  // namespace hidagent
