// Where the active keyboard layout puts each character: the keycode and the
// modifiers that select its level, under the current group and locks.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>

#include "platform/x11/keyboard.h"

namespace hidagent {

// One key, the real modifiers held around it and the group it is typed in.
struct Stroke {
  KeyCode keycode;
  unsigned mods;
  int group;
};

// How the keymap types `point` in `state`: the stroke with the fewest
// modifiers, on the lowest keycode, in the group in force or else in the
// first other group that has it; none when no group has the character.
// Newline is typed as Return, tab as Tab.
std::optional<Stroke> layoutStroke(uint32_t point, const KeyboardState& state);

// The real modifiers the layout's level keys (Shift, AltGr and the like) set.
unsigned levelModifierMask();

// The modifiers a borrowed keycode needs to type `keysym` with `lockedMods`
// in effect: the fewest level keys that reach its level.
unsigned borrowedLevelMods(KeyCode keycode, KeySym keysym, unsigned lockedMods);

// The keys that set the real modifiers `mods` of a stroke while held, at most
// three, in `keys`; returns how many.
int levelKeys(unsigned mods, KeyCode keys[3]);

// Whether the key holds a modifier while down (Shift, Control, Alt, AltGr and
// the like): the keys lifted around text. Lock keys are not among them.
bool holdsModifier(KeyCode keycode);

}  // namespace hidagent
