// What each key types under a keymap, alone and with Shift.
#include "platform/wayland/characters.h"

#include "platform/linux/backend.h"
#include "platform/wayland/backend.h"
#include "platform/wayland/keyboard.h"

namespace hidagent {

namespace {

constexpr uint32_t kEvdevOffset = 8;  // XKB keycodes are evdev codes plus 8

}  // namespace

std::optional<KeyCharacters> keymapCharacters(xkb_keymap* keymap, xkb_layout_index_t group) {
  if (keymap == nullptr) return std::nullopt;
  xkb_state* plain = xkb_state_new(keymap);
  xkb_state* shifted = xkb_state_new(keymap);
  if (plain == nullptr || shifted == nullptr) {
    xkb_state_unref(plain);
    xkb_state_unref(shifted);
    return std::nullopt;
  }
  xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
  xkb_mod_mask_t shiftMask = shift != XKB_MOD_INVALID ? 1u << shift : 0;
  xkb_state_update_mask(plain, 0, 0, 0, 0, 0, group);
  xkb_state_update_mask(shifted, shiftMask, 0, 0, 0, 0, group);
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

std::optional<KeyCharacters> keymapCharactersInEveryGroup(xkb_keymap* keymap) {
  std::optional<KeyCharacters> characters = keymapCharacters(keymap, 0);
  for (xkb_layout_index_t group = 1; characters && group < xkb_keymap_num_layouts(keymap);
       group++) {
    std::optional<KeyCharacters> other = keymapCharacters(keymap, group);
    if (!other) return std::nullopt;
    for (size_t code = 0; code < kKeyCodeCount; code++) {
      if (other->plain[code] != characters->plain[code]) characters->plain[code] = 0;
      if (other->shifted[code] != characters->shifted[code]) characters->shifted[code] = 0;
    }
  }
  return characters;
}

// The keys keyboard's: the layout keymap, in the group key commands are posted in.
std::optional<KeyCharacters> waylandKeyCharacters() {
  return keymapCharacters(layoutKeymap(), groupForKeys());
}

}  // namespace hidagent
