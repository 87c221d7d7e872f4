// Keyboard groups on X11: the groups of the XKB keymap.
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include "platform/x11/backend.h"
#include "platform/x11/display.h"

namespace hidagent {

namespace {

constexpr KeyCode kLetterAKeycode = 38;  // the key left of S on every layout
constexpr int kMaxGroups = 4;

}  // namespace

std::optional<int> x11CurrentGroup() {
  Display* display = x11Display();
  XkbStateRec state;
  if (display == nullptr || XkbGetState(display, XkbUseCoreKbd, &state) != Success) {
    return std::nullopt;
  }
  return state.group;
}

// The first group whose A key types a Latin letter.
std::optional<int> x11AsciiGroup() {
  Display* display = x11Display();
  if (display == nullptr) return std::nullopt;
  for (int group = 0; group < kMaxGroups; group++) {
    KeySym keysym = XkbKeycodeToKeysym(display, kLetterAKeycode, group, 0);
    if (keysym >= XK_a && keysym <= XK_z) return group;
  }
  return std::nullopt;
}

bool x11SelectGroup(int group) {
  Display* display = x11Display();
  if (display == nullptr || !XkbLockGroup(display, XkbUseCoreKbd, group)) return false;
  x11Flush();
  return true;
}

}  // namespace hidagent
