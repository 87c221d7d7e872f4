// What each key types under the layout keymap the virtual keyboard posts
// keys with: the seat's layout as read at start-up, alone and with Shift.
#include <xkbcommon/xkbcommon.h>

#include "platform/wayland/backend.h"
#include "platform/wayland/keyboard.h"

namespace hidagent {

namespace {

constexpr uint32_t kEvdevOffset = 8;  // XKB keycodes are evdev codes plus 8

}  // namespace

std::optional<KeyCharacters> waylandKeyCharacters() {
  xkb_keymap* keymap = layoutKeymap();
  if (keymap == nullptr) return std::nullopt;
  xkb_state* plain = xkb_state_new(keymap);
  xkb_state* shifted = xkb_state_new(keymap);
  if (plain == nullptr || shifted == nullptr) {
    xkb_state_unref(plain);
    xkb_state_unref(shifted);
    return std::nullopt;
  }
  xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
  if (shift != XKB_MOD_INVALID) xkb_state_update_mask(shifted, 1u << shift, 0, 0, 0, 0, 0);
  KeyCharacters characters{};
  for (uint16_t code = 0; code < kKeyCodeCount; code++) {
    uint16_t evdev = linuxKeyCode(code);
    if (evdev == 0) continue;
    characters.plain[code] = xkb_state_key_get_utf32(plain, evdev + kEvdevOffset);
    characters.shifted[code] = xkb_state_key_get_utf32(shifted, evdev + kEvdevOffset);
  }
  xkb_state_unref(plain);
  xkb_state_unref(shifted);
  return characters;
}

}  // namespace hidagent
