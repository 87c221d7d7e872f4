// Where the active keyboard layout puts each character: the keycode and the
// modifiers that select its level, under the current group and locks.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>

#include "platform/x11/keyboard.h"

namespace hidagent {

// One key and the real modifiers held around it.
struct Stroke {
  KeyCode keycode;
  unsigned mods;
};

// How the layout types `point` in `state`: the stroke with the fewest
// modifiers, on the lowest keycode; none when the layout lacks the character.
// Newline is typed as Return, tab as Tab.
std::optional<Stroke> layoutStroke(uint32_t point, const KeyboardState& state);

// The keys that set the real modifiers `mods` of a stroke while held, at most
// three, in `keys`; returns how many.
int levelKeys(unsigned mods, KeyCode keys[3]);

// Whether the key holds a modifier while down (Shift, Control, Alt, AltGr and
// the like): the keys lifted around text. Lock keys are not among them.
bool holdsModifier(KeyCode keycode);

}  // namespace hidagent
