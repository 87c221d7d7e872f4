// The virtual keyboards: one for keys, under the user's layout, and one for
// text, under keymaps made for it; the keys they hold, the modifier state the
// compositor keeps, and the pace of keymap changes.
#pragma once

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace hidagent {

// The text of a keymap a wl_keyboard was sent, taking `fd`; empty when it is
// not an XKB keymap or cannot be read.
std::string keymapText(uint32_t format, int32_t fd, uint32_t size);

// Reads the keymap the compositor gives a new keyboard of the seat, that of
// the keyboard in use, with a round trip. False when the connection failed.
bool readSeatKeymap(wl_display* display, wl_seat* seat, uint32_t seatVersion);

// The first keymap text readSeatKeymap read, taken once; empty when none came.
std::string takeSeatKeymap();

// Compiles the layout keymap: XKB_DEFAULT_LAYOUT's when set; else the first
// keymap read from the seat that is a layout (not a keymap another agent or
// tool made for text): the one of the keyboard in use at start-up, else the
// one the compositor gave the agent's own keyboard (sway: its input
// configuration); else the layouts sway reports for the user's keyboard;
// else XKB_DEFAULT_* when set, else the system's keyboard settings, else
// "us". False when it cannot be compiled.
bool loadLayoutKeymap();

// The layout keymap once loaded; nullptr before.
xkb_keymap* layoutKeymap();

// The group key commands are posted in: the one sway reports for the
// user's keyboard, asked again at the first use in a burst; else the first.
uint32_t groupForKeys();

// Gives the keys keyboard the layout keymap. Done once: a compositor that
// changes the keyboard's keymap later (sway, from its input configuration)
// is followed, never overwritten.
void sendLayoutKeymap();

// Uploads, when needed, a keymap that types each code point of `points` at
// the keycode it writes to `keycodes`; none of them is a held key's. Waits
// first while the clients are still taking earlier keymaps.
// False when no such keymap can be made.
bool useTextKeymap(const uint32_t* points, size_t count, uint32_t* keycodes);

// The compositor's modifier mask for the agent's modifier flags.
uint32_t modifierMask(uint64_t flags);

// Makes the keys keyboard's modifier state exactly `mask` depressed, nothing
// latched or locked, in the user's group.
void sendModifiers(uint32_t mask);

// Presses or releases the key at evdev `code`, remembering what is held.
void sendKey(uint32_t code, bool down);

// Presses and releases the key at xkb `keycode` of the text keymap.
void tapTextKey(uint32_t keycode);

// Releases every key still held, in ascending code order.
void releaseKeys();

// The end of a burst of commands: meanwhile the user may switch groups or
// sway give the agent's keyboards other keymaps, so sway is asked again
// before the next key or text.
void askAgainAboutKeyboards();

// Forgets the keymaps and the state; the virtual keyboards are gone.
void dropKeyboard();

}  // namespace hidagent
