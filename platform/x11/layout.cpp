#include "platform/x11/layout.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <unordered_map>

#include "platform/x11/keymap.h"

namespace hidagent {

namespace {

// The modifiers text may press to reach a level, and the key that sets each.
struct LevelModifier {
  unsigned mod;
  KeyCode keycode;
};

// Built for one reading of the map, one group and one set of locked modifiers.
struct Lookup {
  bool built;
  unsigned generation;
  unsigned lockedMods;
  LevelModifier modifiers[3];
  int modifierCount;
  std::unordered_map<uint32_t, Stroke> strokes;
};

// One per group of the keymap.
Lookup lookups[XkbNumKbdGroups];

// The group a key uses when `group` is in force, as its out-of-range rule says.
int keyGroup(XkbDescPtr map, KeyCode keycode, int group) {
  int groups = XkbKeyNumGroups(map, keycode);
  if (group < groups) return group;
  unsigned char info = XkbKeyGroupInfo(map, keycode);
  switch (XkbOutOfRangeGroupAction(info)) {
    case XkbClampIntoRange:
      return groups - 1;
    case XkbRedirectIntoRange: {
      int redirect = XkbOutOfRangeGroupNumber(info);
      return redirect < groups ? redirect : 0;
    }
    default:
      return group % groups;
  }
}

// The keysym a client reads for the key with `mods` in effect: the level the
// key type selects, upper-cased by Lock when the type leaves Lock unused.
KeySym keysymWith(XkbDescPtr map, KeyCode keycode, int group, unsigned mods) {
  XkbKeyTypePtr type = XkbKeyKeyType(map, keycode, group);
  int level = 0;
  unsigned preserved = 0;
  for (int i = 0; i < type->map_count; i++) {
    const XkbKTMapEntryRec& entry = type->map[i];
    if (entry.active && (mods & type->mods.mask) == entry.mods.mask) {
      level = entry.level;
      if (type->preserve != nullptr) preserved = type->preserve[i].mask;
      break;
    }
  }
  KeySym keysym = XkbKeySymEntry(map, keycode, level, group);
  unsigned consumed = type->mods.mask & ~preserved;
  if ((mods & LockMask) != 0 && (consumed & LockMask) == 0) {
    KeySym lower, upper;
    XConvertCase(keysym, &lower, &upper);
    keysym = upper;
  }
  return keysym;
}

// The character a keysym types; 0 for keys that type none (keypad keys type
// their own sequences in some clients, so they are left out too).
uint32_t characterOf(KeySym keysym) {
  if (keysym == XK_Return) return '\n';
  if (keysym == XK_Tab) return '\t';
  if (keysym >= 0xFF00 && keysym <= 0xFFFF) return 0;
  return xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym));
}

KeySym firstKeysym(XkbDescPtr map, KeyCode keycode, int group) {
  if (XkbKeyNumGroups(map, keycode) == 0) return NoSymbol;
  return XkbKeySymEntry(map, keycode, 0, keyGroup(map, keycode, group));
}

void findLevelModifiers(XkbDescPtr map, int group, Lookup& lookup) {
  const KeySym levelKeysyms[] = {XK_Shift_L, XK_ISO_Level3_Shift, XK_ISO_Level5_Shift};
  lookup.modifierCount = 0;
  for (KeySym wanted : levelKeysyms) {
    for (int keycode = map->min_key_code; keycode <= map->max_key_code; keycode++) {
      KeySym keysym = firstKeysym(map, keycode, group);
      if (wanted == XK_Shift_L && keysym == XK_Shift_R) keysym = XK_Shift_L;
      unsigned mod = map->map->modmap[keycode];
      if (keysym == wanted && mod != 0) {
        lookup.modifiers[lookup.modifierCount++] = {mod, static_cast<KeyCode>(keycode)};
        break;
      }
    }
  }
}

void build(XkbDescPtr map, int group, unsigned lockedMods, Lookup& lookup) {
  lookup.strokes.clear();
  findLevelModifiers(map, group, lookup);
  // Fewest modifiers first, so a character any level reaches gets its plainest stroke.
  int subsets = 1 << lookup.modifierCount;
  for (int pressedCount = 0; pressedCount <= lookup.modifierCount; pressedCount++) {
    for (int subset = 0; subset < subsets; subset++) {
      if (__builtin_popcount(subset) != pressedCount) continue;
      unsigned pressed = 0;
      for (int i = 0; i < lookup.modifierCount; i++) {
        if (subset & (1 << i)) pressed |= lookup.modifiers[i].mod;
      }
      for (int keycode = map->min_key_code; keycode <= map->max_key_code; keycode++) {
        auto key = static_cast<KeyCode>(keycode);
        if (XkbKeyNumGroups(map, key) == 0 || isBorrowed(key)) continue;
        uint32_t point =
            characterOf(keysymWith(map, key, keyGroup(map, key, group), pressed | lockedMods));
        if (point != 0) lookup.strokes.emplace(point, Stroke{key, pressed, group});
      }
    }
  }
  lookup.built = true;
  lookup.generation = keyboardGeneration();
  lookup.lockedMods = lockedMods;
}

// The stroke of `point` in `group`, from that group's lookup, built again when out of date.
std::optional<Stroke> strokeIn(XkbDescPtr map, uint32_t point, int group, unsigned lockedMods) {
  Lookup& lookup = lookups[group];
  if (!lookup.built || lookup.generation != keyboardGeneration() ||
      lookup.lockedMods != lockedMods) {
    build(map, group, lockedMods, lookup);
  }
  auto found = lookup.strokes.find(point);
  if (found == lookup.strokes.end()) return std::nullopt;
  return found->second;
}

// The number of groups of the keymap: that of the key with the most.
int groupCount(XkbDescPtr map) {
  static unsigned countedAt = ~0u;
  static int groups = 1;
  if (countedAt != keyboardGeneration()) {
    groups = 1;
    for (int keycode = map->min_key_code; keycode <= map->max_key_code; keycode++) {
      groups =
          std::max(groups, static_cast<int>(XkbKeyNumGroups(map, static_cast<KeyCode>(keycode))));
    }
    countedAt = keyboardGeneration();
  }
  return groups;
}

}  // namespace

std::optional<Stroke> layoutStroke(uint32_t point, const KeyboardState& state) {
  XkbDescPtr map = keyboardMap();
  if (map == nullptr || state.group < 0 || state.group >= XkbNumKbdGroups) return std::nullopt;
  if (point == '\r') point = '\n';
  std::optional<Stroke> stroke = strokeIn(map, point, state.group, state.lockedMods);
  // Else another group of the keymap: typed by switching to it and back.
  for (int group = 0; group < groupCount(map) && !stroke; group++) {
    if (group != state.group) stroke = strokeIn(map, point, group, state.lockedMods);
  }
  return stroke;
}

unsigned levelModifierMask() {
  unsigned mask = 0;
  for (const Lookup& lookup : lookups) {
    for (int i = 0; lookup.built && i < lookup.modifierCount; i++) mask |= lookup.modifiers[i].mod;
  }
  return mask;
}

unsigned borrowedLevelMods(KeyCode keycode, KeySym keysym, unsigned lockedMods) {
  XkbDescPtr map = keyboardMap();
  if (map == nullptr || XkbKeyNumGroups(map, keycode) == 0) return 0;
  // The level modifiers one at a time, then together; the fewest win.
  unsigned mods[3];
  int count = 0;
  for (unsigned mask = levelModifierMask(); mask != 0 && count < 3; mask &= mask - 1) {
    mods[count++] = mask & ~(mask - 1);
  }
  for (int pressedCount = 0; pressedCount <= count; pressedCount++) {
    for (int subset = 0; subset < (1 << count); subset++) {
      if (__builtin_popcount(subset) != pressedCount) continue;
      unsigned pressed = 0;
      for (int i = 0; i < count; i++) {
        if (subset & (1 << i)) pressed |= mods[i];
      }
      if (keysymWith(map, keycode, 0, pressed | lockedMods) == keysym) return pressed;
    }
  }
  return 0;
}

int levelKeys(unsigned mods, KeyCode keys[3]) {
  // Groups have their level keys in the same places, as a rule; any key that
  // sets the modifier will do.
  int count = 0;
  for (const Lookup& lookup : lookups) {
    if (!lookup.built) continue;
    for (int i = 0; i < lookup.modifierCount && count < 3; i++) {
      if ((lookup.modifiers[i].mod & mods) == 0) continue;
      keys[count++] = lookup.modifiers[i].keycode;
      mods &= ~lookup.modifiers[i].mod;
    }
  }
  return count;
}

bool holdsModifier(KeyCode keycode) {
  XkbDescPtr map = keyboardMap();
  if (map == nullptr || keycode < map->min_key_code || keycode > map->max_key_code) return false;
  if (map->map->modmap[keycode] == 0) return false;
  switch (firstKeysym(map, keycode, 0)) {
    case XK_Caps_Lock:
    case XK_Shift_Lock:
    case XK_Num_Lock:
    case XK_Scroll_Lock:
    case XK_ISO_Lock:
    case XK_ISO_Level3_Lock:
    case XK_ISO_Level5_Lock:
      return false;
    default:
      return true;
  }
}

}  // namespace hidagent
