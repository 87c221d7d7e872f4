// Input sources on X11: the keyboard groups of XKB. Every group is a plain
// keyboard layout, so the current source always has the keyboard-layout type.
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include "platform/input_sources.h"
#include "platform/x11_display.h"

namespace hidagent {

struct InputSource {
  int group;
};

struct InputSourceType {};

namespace {

InputSourceType keyboardLayoutType;

constexpr KeyCode kLetterAKeycode = 38;  // the key left of S on every layout
constexpr int kMaxGroups = 4;

}  // namespace

InputSource* copyCurrentKeyboardInputSource() {
  Display* display = x11Display();
  if (display == nullptr) return nullptr;
  XkbStateRec state;
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return nullptr;
  return new InputSource{state.group};
}

const InputSourceType* inputSourceType(InputSource*) { return &keyboardLayoutType; }

bool isKeyboardLayoutType(const InputSourceType* type) { return type == &keyboardLayoutType; }

// The first group whose A key types a Latin letter.
InputSource* copyCurrentASCIICapableKeyboardLayout() {
  Display* display = x11Display();
  if (display == nullptr) return nullptr;
  for (int group = 0; group < kMaxGroups; group++) {
    KeySym keysym = XkbKeycodeToKeysym(display, kLetterAKeycode, group, 0);
    if (keysym >= XK_a && keysym <= XK_z) return new InputSource{group};
  }
  return nullptr;
}

int32_t selectInputSource(InputSource* source) {
  Display* display = x11Display();
  if (display == nullptr || !XkbLockGroup(display, XkbUseCoreKbd, source->group)) return 1;
  x11Flush();
  return 0;
}

void releaseInputSource(InputSource* source) { delete source; }

}  // namespace hidagent
