// The seat keyboard's keymap. KWin sends a client's keyboards the keymap in
// force whenever it changes, focused or not, so a keyboard kept from start-up
// always has the current one. Which keysym a key types also depends on the
// locked modifiers and the group; the agent knows those as far as its own
// keys changed them, from a copy of KWin's state fed the same keys.
#include "platform/kde/keymap.h"

#include <xkbcommon/xkbcommon.h>

#include <cstdarg>
#include <map>
#include <string>
#include <vector>

#include "platform/wayland/characters.h"
#include "platform/wayland/keyboard.h"

namespace hidagent {

namespace {

constexpr uint32_t kEvdevOffset = 8;  // XKB keycodes are evdev codes plus 8

xkb_context* context;
xkb_keymap* keymap;
xkb_state* state;    // KWin's, as the agent's keys make it
xkb_state* scratch;  // for asking what a key types in some state
wl_keyboard* keyboard;
uint64_t serial;
std::set<uint32_t> held;  // evdev codes

// The keys that shift a level, found in each new keymap; 0 where it has none.
uint32_t shiftKey, levelThreeKey;

// What each character is typed with, for one keymap, lock state and group.
struct Strokes {
  uint64_t serial;
  xkb_mod_mask_t locked;
  xkb_layout_index_t group;
  std::map<uint32_t, KdeStroke> byPoint;
};
Strokes cached{~0ull, 0, 0, {}};
// The user's, kept while the agent's own layout is in force.
std::optional<Strokes> kept;

void quietLog(xkb_context*, xkb_log_level, const char*, va_list) {}

void forgetKeymap() {
  if (state != nullptr) xkb_state_unref(state);
  if (scratch != nullptr) xkb_state_unref(scratch);
  if (keymap != nullptr) xkb_keymap_unref(keymap);
  state = scratch = nullptr;
  keymap = nullptr;
  cached.serial = ~0ull;
}

uint32_t firstKeyTyping(xkb_keysym_t keysym) {
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap);
       key++) {
    const xkb_keysym_t* syms;
    if (xkb_keymap_key_get_syms_by_level(keymap, key, 0, 0, &syms) == 1 && syms[0] == keysym) {
      return key - kEvdevOffset;
    }
  }
  return 0;
}

// The modifiers pressing the key at evdev `code` alone holds down.
xkb_mod_mask_t modifiersOf(uint32_t code) {
  xkb_state* fresh = xkb_state_new(keymap);
  xkb_state_update_key(fresh, code + kEvdevOffset, XKB_KEY_DOWN);
  xkb_mod_mask_t mask = xkb_state_serialize_mods(fresh, XKB_STATE_MODS_LOCKED) != 0
                            ? 0
                            : xkb_state_serialize_mods(fresh, XKB_STATE_MODS_DEPRESSED);
  xkb_state_unref(fresh);
  return mask;
}

void keymapArrived(void*, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  std::string text = keymapText(format, fd, size);
  xkb_keymap* next = xkb_keymap_new_from_string(context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (next == nullptr) return;
  // KWin carries the locks into a new keymap; so does the copy.
  xkb_mod_mask_t locked =
      state != nullptr ? xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED) : 0;
  forgetKeymap();
  keymap = next;
  state = xkb_state_new(keymap);
  scratch = xkb_state_new(keymap);
  xkb_state_update_mask(state, 0, 0, locked, 0, 0, 0);
  for (uint32_t code : held) xkb_state_update_key(state, code + kEvdevOffset, XKB_KEY_DOWN);
  shiftKey = firstKeyTyping(XKB_KEY_Shift_L);
  if (shiftKey == 0) shiftKey = firstKeyTyping(XKB_KEY_Shift_R);
  levelThreeKey = firstKeyTyping(XKB_KEY_ISO_Level3_Shift);
  serial++;
}

void keyboardEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void keyboardLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void keyboardKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void keyboardModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

const wl_keyboard_listener keyboardListener = {keymapArrived, keyboardEnter,     keyboardLeave,
                                               keyboardKey,   keyboardModifiers, nullptr};

// Every character the keymap types in the lock state and group given, on its
// first key at the fewest modifier keys.
void buildStrokes(xkb_mod_mask_t locked, xkb_layout_index_t group) {
  cached = {serial, locked, group, {}};
  std::vector<std::vector<uint32_t>> levels = {{}};
  if (shiftKey != 0) levels.push_back({shiftKey});
  if (levelThreeKey != 0) levels.push_back({levelThreeKey});
  if (shiftKey != 0 && levelThreeKey != 0) levels.push_back({shiftKey, levelThreeKey});
  for (const std::vector<uint32_t>& keys : levels) {
    xkb_mod_mask_t mask = 0;
    for (uint32_t key : keys) mask |= modifiersOf(key);
    xkb_state_update_mask(scratch, mask, 0, locked, 0, 0, group);
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap);
         key++) {
      uint32_t code = key - kEvdevOffset;
      if (isKdeModifierKey(code)) continue;
      uint32_t point = xkb_state_key_get_utf32(scratch, key);
      if (point == 0 || cached.byPoint.count(point) > 0) continue;
      KdeStroke stroke{code, {}, keys.size()};
      for (size_t i = 0; i < keys.size(); i++) stroke.modifiers[i] = keys[i];
      cached.byPoint[point] = stroke;
    }
  }
}

}  // namespace

void watchKdeKeymap(wl_seat* seat) {
  if (context == nullptr) {
    context = xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES |
                                                             XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (context == nullptr) return;
    xkb_context_set_log_fn(context, quietLog);
  }
  keyboard = wl_seat_get_keyboard(seat);
  wl_keyboard_add_listener(keyboard, &keyboardListener, nullptr);
}

bool kdeKeymapKnown() { return keymap != nullptr; }

void dropKdeKeymap() {
  forgetKeymap();
  if (keyboard != nullptr) wl_keyboard_destroy(keyboard);
  keyboard = nullptr;
  held.clear();
}

uint64_t kdeKeymapSerial() { return serial; }

void noteKdeKey(uint32_t code, bool down) {
  if (down) {
    held.insert(code);
  } else {
    held.erase(code);
  }
  if (state != nullptr)
    xkb_state_update_key(state, code + kEvdevOffset, down ? XKB_KEY_DOWN : XKB_KEY_UP);
}

const std::set<uint32_t>& kdeHeldKeys() { return held; }

bool isKdeModifierKey(uint32_t code) { return keymap != nullptr && modifiersOf(code) != 0; }

std::optional<KdeStroke> kdeStroke(uint32_t point, const std::set<uint32_t>& avoid,
                                   std::optional<uint32_t> group) {
  if (keymap == nullptr) return std::nullopt;
  // Newline and carriage return are both typed as Return.
  if (point == '\n') point = '\r';
  xkb_mod_mask_t locked = xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED);
  xkb_layout_index_t in =
      group.value_or(xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE));
  if (!kept && (cached.serial != serial || cached.locked != locked || cached.group != in)) {
    buildStrokes(locked, in);
  }
  const Strokes& strokes = kept ? *kept : cached;
  auto found = strokes.byPoint.find(point);
  if (found == strokes.byPoint.end() || avoid.count(found->second.code) > 0) return std::nullopt;
  return found->second;
}

void kdeKeepUserStrokes(bool keep) {
  if (keep && !kept) {
    kdeStroke(' ', {});
    kept = cached;
  } else if (!keep) {
    kept.reset();
  }
}

bool kdeKeyTypes(uint32_t code, uint32_t group, uint32_t point) {
  if (keymap == nullptr) return false;
  xkb_state_update_mask(scratch, 0, 0, xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED), 0, 0,
                        group);
  return xkb_state_key_get_utf32(scratch, code + kEvdevOffset) == point;
}

std::optional<KeyCharacters> kdeCharactersIn(uint32_t group) {
  return keymapCharacters(keymap, group);
}

uint32_t kdeGroupCount() { return keymap != nullptr ? xkb_keymap_num_layouts(keymap) : 0; }

uint32_t kdeKeyNamed(const char* name) {
  if (keymap == nullptr) return 0;
  xkb_keycode_t key = xkb_keymap_key_by_name(keymap, name);
  return key == XKB_KEYCODE_INVALID ? 0 : key - kEvdevOffset;
}

}  // namespace hidagent
