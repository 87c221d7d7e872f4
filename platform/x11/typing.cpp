#include "platform/x11/typing.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/x11/display.h"
#include "platform/x11/keyboard.h"
#include "platform/x11/keymap.h"
#include "platform/x11/layout.h"

namespace hidagent {

namespace {

bool held[256];      // keys down through key commands
bool lifted[256];    // held modifier keys let go for text
unsigned levelMods;  // modifiers typing holds down now, for the level of a character
// The state a text press was checked in, used by the typing right after.
std::optional<KeyboardState> checkedState;
// Set when a character of the last text press could not be typed; its release reports it.
bool typingFailed;
// While keys are typed in another group than the user's: the user's state
// when the agent switched, to lock the user's group again at the next flush,
// key command or keymap change, and the group the keys are typed in. Text in
// between starts from the user's state, not the agent's own switch.
std::optional<KeyboardState> switchedFrom;
int typedGroup;

// One character of a text: its layout stroke, or else the keysym to borrow a keycode for.
struct Character {
  uint32_t point;
  std::optional<Stroke> stroke;
  KeySym keysym;
};

std::vector<Character> characters(const Event& event, const KeyboardState& state) {
  std::vector<Character> out;
  uint32_t points[kMaxEventText];
  size_t count = textCodePoints(event, points);
  for (size_t i = 0; i < count; i++) {
    uint32_t point = points[i];
    std::optional<Stroke> stroke = layoutStroke(point, state);
    // A key the controller holds down is not pressed again for text.
    if (stroke && held[stroke->keycode]) stroke.reset();
    // Another group is reached by a lock of the agent's own, which sets the
    // group in force only while nothing else (a held or latched group key) adds to it.
    if (stroke && stroke->group != state.group && state.group != state.lockedGroup) stroke.reset();
    out.push_back({point, stroke, keysymForCodePoint(point)});
  }
  return out;
}

void setLevelMods(Display* display, unsigned mods) {
  if (mods == levelMods) return;
  KeyCode keys[3];
  int count = levelKeys(levelMods & ~mods, keys);
  for (int i = 0; i < count; i++) XTestFakeKeyEvent(display, keys[i], False, CurrentTime);
  count = levelKeys(mods & ~levelMods, keys);
  for (int i = 0; i < count; i++) XTestFakeKeyEvent(display, keys[i], True, CurrentTime);
  levelMods = mods;
}

// The state text is worked out in: the user's.
KeyboardState userState() { return switchedFrom ? *switchedFrom : keyboardState(); }

// The stroke to type `c` with, the group it needs locked first: the group
// the keys are typed in now, when it has the character too.
Stroke strokeFor(Display* display, const Character& c, const KeyboardState& user) {
  Stroke stroke = *c.stroke;
  if (!switchedFrom && stroke.group == user.group) return stroke;
  if (switchedFrom && stroke.group != typedGroup) {
    KeyboardState there = user;
    there.group = typedGroup;
    std::optional<Stroke> same = layoutStroke(c.point, there);
    if (same && same->group == typedGroup && !held[same->keycode]) return *same;
  }
  if (!switchedFrom) {
    switchedFrom = user;
    typedGroup = user.group;
  }
  if (stroke.group != typedGroup) {
    XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(stroke.group));
    typedGroup = stroke.group;
  }
  return stroke;
}

void tap(Display* display, KeyCode keycode) {
  XTestFakeKeyEvent(display, keycode, True, CurrentTime);
  XTestFakeKeyEvent(display, keycode, False, CurrentTime);
}

// Text events carry no modifiers: held modifier keys are let go, as a keyboard would show it.
void liftHeldModifiers(Display* display) {
  for (int keycode = 0; keycode < 256; keycode++) {
    if (!held[keycode] || lifted[keycode] || !holdsModifier(static_cast<KeyCode>(keycode)))
      continue;
    XTestFakeKeyEvent(display, static_cast<KeyCode>(keycode), False, CurrentTime);
    lifted[keycode] = true;
  }
}

// Binds, in one change, the keysyms from `from` on that have no keycode yet.
void bindFrom(const std::vector<Character>& chars, size_t from) {
  std::vector<KeySym> wanted, keep;
  for (size_t i = from; i < chars.size(); i++) {
    if (chars[i].stroke) continue;
    KeySym keysym = bindingKeysym(chars[i].keysym);
    keep.push_back(keysym);
    bool listed = std::find(wanted.begin(), wanted.end(), keysym) != wanted.end();
    if (!listed && borrowedKeycode(keysym) == 0) wanted.push_back(keysym);
  }
  bindKeysyms(wanted.data(), wanted.size(), keep.data(), keep.size());
}

}  // namespace

void restoreUserGroup(Display* display) {
  if (!switchedFrom) return;
  if (typedGroup != switchedFrom->group) {
    XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(switchedFrom->lockedGroup));
  }
  switchedFrom.reset();
  // The notices of the agent's own locks may still be on their way.
  forgetKeyboardState();
}

bool x11CanType(const Event& event) {
  if (!event.down) return !typingFailed;
  KeyboardState state = userState();
  checkedState = state;
  for (const Character& c : characters(event, state)) {
    if (!c.stroke && !canBorrow()) return false;
  }
  return true;
}

void typeText(Display* display, const Event& event) {
  KeyboardState state = checkedState ? *checkedState : userState();
  checkedState.reset();
  typingFailed = false;
  std::vector<Character> chars = characters(event, state);
  liftHeldModifiers(display);
  for (size_t i = 0; i < chars.size(); i++) {
    if (chars[i].stroke) {
      Stroke stroke = strokeFor(display, chars[i], state);
      setLevelMods(display, stroke.mods);
      tap(display, stroke.keycode);
      continue;
    }
    KeyCode keycode = borrowedKeycode(chars[i].keysym);
    if (keycode == 0) {
      // Nothing of the text is held down while the keymap changes, and the
      // user's group is back for the state read then.
      setLevelMods(display, 0);
      restoreUserGroup(display);
      // Each round binds the character or loses a keycode another client took meanwhile.
      while (keycode == 0 && x11Display() != nullptr && canBorrow()) {
        bindFrom(chars, i);
        keycode = borrowedKeycode(chars[i].keysym);
      }
      if (keycode == 0) {
        // No keycode is to be had: the rest is not typed, and the release says so.
        typingFailed = true;
        break;
      }
      // The wait and the grab may have seen another client change the
      // layout, the group or the locks: the rest is worked out again, and
      // typed before anyone can change them again.
      state = keyboardState();
      std::vector<Character> rest = characters(event, state);
      std::copy(rest.begin() + static_cast<long>(i), rest.end(),
                chars.begin() + static_cast<long>(i));
      if (chars[i].stroke) {
        i--;
        continue;
      }
    }
    setLevelMods(display, borrowedLevelMods(keycode, chars[i].keysym, state.lockedMods));
    tap(display, keycode);
    markUsed(keycode);
  }
  setLevelMods(display, 0);
  releaseKeymap();
}

void postKey(Display* display, KeyCode keycode, bool down) {
  if (!down && lifted[keycode]) {
    // Already up since the text; it just stays up.
    lifted[keycode] = false;
    held[keycode] = false;
    return;
  }
  // Key commands follow the user's group.
  restoreUserGroup(display);
  if (down) pressLiftedModifiers(display);
  XTestFakeKeyEvent(display, keycode, down, CurrentTime);
  held[keycode] = down;
  keyboardStateChangedBy(keycode);
}

void pressLiftedModifiers(Display* display) {
  for (int keycode = 0; keycode < 256; keycode++) {
    if (!lifted[keycode]) continue;
    lifted[keycode] = false;
    if (held[keycode]) XTestFakeKeyEvent(display, static_cast<KeyCode>(keycode), True, CurrentTime);
  }
}

void endTyping(Display* display) {
  setLevelMods(display, 0);
  restoreUserGroup(display);
  for (bool& key : lifted) key = false;
}

}  // namespace hidagent
