// What each key types under an xkb keymap: the wlroots, GNOME and KDE
// backends all read the layout as one.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <optional>

#include "platform/key_characters.h"

namespace hidagent {

// What each virtual key code's key types under `keymap` in `group`, alone
// and with Shift; none without a keymap.
std::optional<KeyCharacters> keymapCharacters(xkb_keymap* keymap, xkb_layout_index_t group);

// The same where every group of `keymap` types it alike, 0 elsewhere: for a
// compositor that tells the agent nothing of the group in force.
std::optional<KeyCharacters> keymapCharactersInEveryGroup(xkb_keymap* keymap);

}  // namespace hidagent
