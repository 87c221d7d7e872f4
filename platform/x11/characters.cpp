// What each key types under the layout in force on X11: its keysyms in the
// group in force, alone and with Shift, as characters.
#include <X11/XKBlib.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/x11/backend.h"
#include "platform/x11/display.h"
#include "platform/x11/keyboard.h"
#include "platform/x11/keymap.h"

namespace hidagent {

namespace {

char32_t characterWith(XkbDescPtr map, KeyCode keycode, int group, unsigned mods) {
  unsigned unused;
  KeySym keysym = NoSymbol;
  if (!XkbTranslateKeyCode(map, keycode, XkbBuildCoreState(mods, group), &unused, &keysym)) {
    return 0;
  }
  return xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym));
}

}  // namespace

std::optional<KeyCharacters> x11KeyCharacters() {
  x11Flush();
  Display* display = x11Display();
  if (display == nullptr) return std::nullopt;
  // A round trip first, so that a layout change made just before is known.
  XSync(display, False);
  x11HandleEvents();
  XkbDescPtr map = keyboardMap();
  if (map == nullptr) return std::nullopt;
  int group = keyboardState().group;
  KeyCharacters characters{};
  for (uint16_t code = 0; code < kKeyCodeCount; code++) {
    KeyCode keycode = x11KeyCode(code);
    if (keycode == 0) continue;
    characters.plain[code] = characterWith(map, keycode, group, 0);
    characters.shifted[code] = characterWith(map, keycode, group, ShiftMask);
  }
  return characters;
}

}  // namespace hidagent
