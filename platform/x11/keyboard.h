// The keyboard as the X server describes it: its XKB map, read once and read
// again after a change notice, and the group and lock state in force.
#pragma once

#include <X11/XKBlib.h>

namespace hidagent {

// The XKB map as last read; nullptr without a connection. Keys a change
// notice named are read again first.
XkbDescPtr keyboardMap();

// Grows by one with every reading of the map, so what is derived from it knows to rebuild.
unsigned keyboardGeneration();

// A change notice: keys first to first + count - 1 changed, or the whole map when count is 0.
void keyboardChanged(int first, int count);

// Other agents' borrowed keycodes changed: what is derived from the map is built again.
void keyboardSharingChanged();

// The effective group and the locked modifiers, as the server last announced
// them; what it has sent so far (state and keymap change notices) is read first.
struct KeyboardState {
  int group;
  unsigned lockedMods;
  int lockedGroup;  // the part of the group a lock set
};
KeyboardState keyboardState();

// A state change notice: the group or the locked modifiers changed.
void keyboardStateChanged(const KeyboardState& state);

// The agent changed the group itself: the next keyboardState() asks the
// server, since the notices of the change may still be on their way.
void forgetKeyboardState();

// The agent posted an event of `keycode`: when the key's actions can lock
// modifiers or change the group, the next keyboardState() asks the server.
void keyboardStateChangedBy(KeyCode keycode);

}  // namespace hidagent
