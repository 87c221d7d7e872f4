// The keymap KWin gives the seat's keyboard, followed as it changes, and
// where each character is typed in it: the key and the modifier keys of its
// level, in the lock state and group the agent's own keys left.
#pragma once

#include <wayland-client.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>

#include "platform/key_characters.h"

namespace hidagent {

// Keeps a keyboard of the seat to hear of its keymap, now and after every change.
void watchKdeKeymap(wl_seat* seat);
// Whether a keymap has come and compiled.
bool kdeKeymapKnown();
// Forgets the keymap and the keyboard; the connection is going.
void dropKdeKeymap();

// A counter that grows with each new keymap.
uint64_t kdeKeymapSerial();

// Feeds a key the agent pressed or released into the state text is typed in.
void noteKdeKey(uint32_t code, bool down);
// The keys the agent holds, at evdev codes.
const std::set<uint32_t>& kdeHeldKeys();
// Whether the key at evdev `code` is a modifier (Shift, Control, Alt, Super,
// AltGr), which text lets go of; lock keys are not.
bool isKdeModifierKey(uint32_t code);

// A character's key and the modifier keys pressed around it, at evdev codes.
struct KdeStroke {
  uint32_t code;
  uint32_t modifiers[2];
  size_t modifierCount;
};

// Where `point` is typed in `group` (none: the group the agent's keys
// left), on a key none of `avoid` holds; none when the layout lacks it there.
std::optional<KdeStroke> kdeStroke(uint32_t point, const std::set<uint32_t>& avoid,
                                   std::optional<uint32_t> group = std::nullopt);

// While `keep` holds, kdeStroke answers from the keymap in force now, the
// user's, whatever keymap comes meanwhile: text is checked against the
// user's layout while the agent's own is in force.
void kdeKeepUserStrokes(bool keep);

// Whether the key at evdev `code` types `point` in `group` with no modifier.
bool kdeKeyTypes(uint32_t code, uint32_t group, uint32_t point);

// What each virtual key code's key types in `group`, alone and with Shift;
// none before a keymap has come.
std::optional<KeyCharacters> kdeCharactersIn(uint32_t group);

// The number of groups (layouts) of the keymap.
uint32_t kdeGroupCount();
// The evdev code of the key with XKB name `name` (as "AC01"); 0 when there is none.
uint32_t kdeKeyNamed(const char* name);

}  // namespace hidagent
