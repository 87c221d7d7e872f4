// The seat's keyboard under mutter, read through a plain Wayland connection:
// its keymap tells which key and level types each character, and the
// connection's round trips tell when clients have had the events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/key_characters.h"

namespace hidagent {

// Connects to the compositor WAYLAND_DISPLAY names and reads the keymap of the
// seat's keyboard; false when there is none or it cannot be compiled.
bool openSeat();

// One round trip to the compositor; false when it is gone.
bool seatRoundTrip();

// One character as the layout types it: the key (an evdev code) with the
// keys that select its level held around it.
struct KeyStroke {
  uint32_t key;
  uint32_t levelKeys[3];
  size_t levelKeyCount;
};

// How the layout types `point` (newline and carriage return as Return) with
// Caps Lock and Num Lock as given: the stroke with the fewest level keys, on
// the lowest key; none when the layout lacks the character. A keymap of
// several groups (layouts) must type it with that stroke in every group.
std::optional<KeyStroke> keymapStroke(uint32_t point, bool capsLock, bool numLock);

// Whether the key (an evdev code) holds a modifier while down.
bool keyHoldsModifier(uint32_t key);

// What each key types in every layout of the seat's keymap alike, alone and
// with Shift: mutter tells the agent nothing of the layout in force.
std::optional<KeyCharacters> seatKeyCharacters();

void closeSeat();

}  // namespace hidagent
