// Typing text on X11 and the key state it has to respect: the keys the
// agent's key events hold, and the held modifiers lifted around text.
#pragma once

#include <X11/Xlib.h>

#include "platform/linux/backend.h"

namespace hidagent {

// Whether every character of a text press can be typed: through the layout,
// or through a spare keycode when one is there. Releases type nothing.
bool x11CanType(const Event& event);

// Types a text press: each character through the layout's own key with its
// level's modifiers, or through a borrowed keycode. Held modifier keys are
// let go first and pressed again before the next press or motion, or at the next flush.
void typeText(Display* display, const Event& event);

// Posts a key event of a key command, keeping track of what it holds.
void postKey(Display* display, KeyCode keycode, bool down);

// Presses again the modifier keys lifted for text, where they are still held.
void pressLiftedModifiers(Display* display);

// Locks the user's group again where text was typed in another group of the
// keymap: at the flush, before key commands and keymap changes, at the stop.
void restoreUserGroup(Display* display);

// Lets go of what typing holds and forgets the lifted modifiers: at the stop,
// which has released the held keys and must not press them again.
void endTyping(Display* display);

}  // namespace hidagent
