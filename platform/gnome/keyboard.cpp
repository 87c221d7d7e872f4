// The seat's keymap and where it puts each character. Mutter types key codes
// under the keymap its own keyboard uses, which is what every client of the
// seat is sent, so a character found here is the character clients see.
#include "platform/gnome/keyboard.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/backend.h"
#include "platform/wayland/characters.h"
#include "platform/wayland/display.h"
#include "platform/wayland/keyboard.h"

namespace hidagent {

namespace {

constexpr uint32_t kEvdevOffset = 8;  // xkb keycodes are evdev codes plus 8
// Mutter shows the seat's keyboard once a keyboard device exists; the agent's
// own comes with its first key, just before.
constexpr int kCapabilityRoundTrips = 100;

wl_display* display;
wl_registry* registry;
wl_seat* seat;
uint32_t seatCapabilities;
uint32_t seatVersion;
xkb_context* context;
xkb_keymap* keymap;

// The modifiers that select levels (Shift, AltGr, ...), each with a key that sets it.
std::vector<std::pair<xkb_mod_mask_t, uint32_t>> levelModifiers;
// The strokes of every character, per state of the two locks.
std::map<uint32_t, KeyStroke> strokes[2][2];
bool strokesMade[2][2];

void capabilities(void*, wl_seat*, uint32_t value) { seatCapabilities = value; }
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener seatListener = {capabilities, seatName};

void global(void*, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && seat == nullptr) {
    seat = static_cast<wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, version < 3 ? version : 3));
    seatVersion = version < 3 ? version : 3;
    wl_seat_add_listener(seat, &seatListener, nullptr);
  }
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener = {global, globalRemove};

void quietLog(xkb_context*, xkb_log_level, const char*, va_list) {}

xkb_mod_mask_t modifier(const char* name) {
  xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
  return index == XKB_MOD_INVALID ? 0 : 1u << index;
}

// The depressed modifiers a key sets while held alone; none for lock keys.
xkb_mod_mask_t heldModifiers(xkb_keycode_t keycode) {
  xkb_state* state = xkb_state_new(keymap);
  if (state == nullptr) return 0;
  xkb_state_update_key(state, keycode, XKB_KEY_DOWN);
  xkb_mod_mask_t mask = xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED);
  xkb_state_unref(state);
  return mask;
}

// Finds a key for each modifier that selects a level rather than a shortcut:
// one of a PC keyboard's keys where one sets it (AltGr rather than a keymap's
// virtual level key), else any.
void findLevelModifiers() {
  // Shortcut modifiers select no level, and locks are taken as they stand.
  xkb_mod_mask_t shortcuts = modifier(XKB_MOD_NAME_CTRL) | modifier(XKB_MOD_NAME_ALT) |
                             modifier(XKB_MOD_NAME_LOGO) | modifier(XKB_MOD_NAME_CAPS) |
                             modifier(XKB_MOD_NAME_NUM);
  xkb_mod_mask_t found = 0;
  std::vector<xkb_keycode_t> candidates;
  for (uint16_t code = 0; code < 128; code++) {
    if (linuxKeyCode(code) != 0) candidates.push_back(linuxKeyCode(code) + kEvdevOffset);
  }
  for (xkb_keycode_t keycode = xkb_keymap_min_keycode(keymap);
       keycode <= xkb_keymap_max_keycode(keymap); keycode++) {
    candidates.push_back(keycode);
  }
  for (xkb_keycode_t keycode : candidates) {
    if (levelModifiers.size() == std::size(KeyStroke{}.levelKeys)) break;
    xkb_mod_mask_t mask = heldModifiers(keycode);
    // One modifier alone, not yet found, and no shortcut modifier.
    if (mask == 0 || (mask & (mask - 1)) != 0 || (mask & (found | shortcuts)) != 0) continue;
    found |= mask;
    levelModifiers.push_back({mask, keycode - kEvdevOffset});
  }
}

// The character a key types with these modifiers in this group; 0 for none.
uint32_t typedPoint(xkb_state* state, xkb_keycode_t keycode, xkb_mod_mask_t depressed,
                    xkb_mod_mask_t locked, xkb_layout_index_t group) {
  xkb_state_update_mask(state, depressed, 0, locked, 0, 0, group);
  return xkb_keysym_to_utf32(xkb_state_key_get_one_sym(state, keycode));
}

void makeStrokes(bool capsLock, bool numLock) {
  std::map<uint32_t, KeyStroke>& table = strokes[capsLock][numLock];
  xkb_mod_mask_t locked =
      (capsLock ? modifier(XKB_MOD_NAME_CAPS) : 0) | (numLock ? modifier(XKB_MOD_NAME_NUM) : 0);
  xkb_state* state = xkb_state_new(keymap);
  if (state == nullptr) return;
  // Fewer level keys first, so the plainest stroke of a character wins.
  size_t combinations = size_t{1} << levelModifiers.size();
  for (size_t count = 0; count <= levelModifiers.size(); count++) {
    for (size_t chosen = 0; chosen < combinations; chosen++) {
      if (static_cast<size_t>(__builtin_popcountll(chosen)) != count) continue;
      KeyStroke stroke{};
      xkb_mod_mask_t depressed = 0;
      for (size_t i = 0; i < levelModifiers.size(); i++) {
        if (!(chosen & (size_t{1} << i))) continue;
        depressed |= levelModifiers[i].first;
        stroke.levelKeys[stroke.levelKeyCount++] = levelModifiers[i].second;
      }
      for (xkb_keycode_t keycode = xkb_keymap_min_keycode(keymap);
           keycode <= xkb_keymap_max_keycode(keymap); keycode++) {
        uint32_t point = typedPoint(state, keycode, depressed, locked, 0);
        if (point == 0 || table.count(point) > 0) continue;
        // Mutter tells only the focused client which group is in force, so a
        // character counts only where every group types it with the same stroke.
        bool everyGroup = true;
        for (xkb_layout_index_t group = 1; group < xkb_keymap_num_layouts(keymap); group++) {
          everyGroup = everyGroup && typedPoint(state, keycode, depressed, locked, group) == point;
        }
        if (!everyGroup) continue;
        stroke.key = keycode - kEvdevOffset;
        table[point] = stroke;
      }
    }
  }
  xkb_state_unref(state);
  strokesMade[capsLock][numLock] = true;
}

}  // namespace

bool openSeat() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (name == nullptr || *name == '\0') return false;
  display = wl_display_connect(name);
  if (display == nullptr) return false;
  registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registryListener, nullptr);
  if (wl_display_roundtrip(display) < 0 || seat == nullptr) return false;
  for (int i = 0; i < kCapabilityRoundTrips && !(seatCapabilities & WL_SEAT_CAPABILITY_KEYBOARD);
       i++) {
    if (!settleWithCompositor(display)) return false;
  }
  if (!(seatCapabilities & WL_SEAT_CAPABILITY_KEYBOARD)) return false;
  if (!readSeatKeymap(display, seat, seatVersion)) return false;
  std::string text = takeSeatKeymap();
  context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
  if (context == nullptr || text.empty()) return false;
  xkb_context_set_log_fn(context, quietLog);
  keymap = xkb_keymap_new_from_string(context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                      XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap == nullptr) return false;
  findLevelModifiers();
  return true;
}

bool seatRoundTrip() { return display != nullptr && settleWithCompositor(display); }

std::optional<KeyStroke> keymapStroke(uint32_t point, bool capsLock, bool numLock) {
  if (keymap == nullptr) return std::nullopt;
  if (!strokesMade[capsLock][numLock]) makeStrokes(capsLock, numLock);
  // Return types a carriage return; a line feed is the same line break.
  if (point == '\n') point = '\r';
  auto found = strokes[capsLock][numLock].find(point);
  if (found == strokes[capsLock][numLock].end()) return std::nullopt;
  return found->second;
}

bool keyHoldsModifier(uint32_t key) {
  return keymap != nullptr && heldModifiers(key + kEvdevOffset) != 0;
}

std::optional<KeyCharacters> seatKeyCharacters() { return keymapCharactersInEveryGroup(keymap); }

void closeSeat() {
  if (keymap != nullptr) xkb_keymap_unref(keymap);
  if (context != nullptr) xkb_context_unref(context);
  if (seat != nullptr) wl_seat_destroy(seat);
  if (registry != nullptr) wl_registry_destroy(registry);
  if (display != nullptr) wl_display_disconnect(display);
  keymap = nullptr;
  context = nullptr;
  seat = nullptr;
  registry = nullptr;
  display = nullptr;
}

}  // namespace hidagent
