#include "platform/x11/keyboard.h"

#include <algorithm>

#include "platform/x11/display.h"

namespace hidagent {

namespace {

// The actions come along so that keys can be resized and lock keys recognised.
constexpr unsigned kMapParts =
    XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask | XkbModifierMapMask;

XkbDescPtr map;
unsigned generation;
bool wholeMapStale;
// Keys named by change notices and not read since; first > last when none.
int staleFirst = 1;
int staleLast = 0;
KeyboardState current;
// False until the state is asked for, and again after the agent itself pressed a lock key.
bool stateKnown;

void readWholeMap(Display* display) {
  if (map != nullptr) XkbFreeKeyboard(map, 0, True);
  map = XkbGetMap(display, kMapParts, XkbUseCoreKbd);
  wholeMapStale = false;
  staleFirst = 1;
  staleLast = 0;
  generation++;
}

// Reads keys first to last again, with their actions.
void rereadKeys(Display* display, int first, int last) {
  if (map == nullptr) return;
  first = std::max(first, static_cast<int>(map->min_key_code));
  last = std::min(last, static_cast<int>(map->max_key_code));
  XkbMapChangesRec keys{};
  keys.changed = XkbKeySymsMask | XkbKeyActionsMask;
  keys.first_key_sym = keys.first_key_act = static_cast<KeyCode>(first);
  keys.num_key_syms = keys.num_key_acts = static_cast<unsigned char>(last - first + 1);
  // A key outside the known range means a new keyboard: read it all.
  if (first > last || XkbGetMapChanges(display, map, &keys) != Success) {
    readWholeMap(display);
    return;
  }
  staleFirst = 1;
  staleLast = 0;
  generation++;
}

}  // namespace

XkbDescPtr keyboardMap() {
  Display* display = x11Display();
  if (display == nullptr) return nullptr;
  if (map == nullptr || wholeMapStale) {
    readWholeMap(display);
  } else if (staleFirst <= staleLast) {
    rereadKeys(display, staleFirst, staleLast);
  }
  return map;
}

unsigned keyboardGeneration() { return generation; }

void keyboardSharingChanged() { generation++; }

void keyboardChanged(int first, int count) {
  if (count <= 0 || map == nullptr) {
    wholeMapStale = true;
    return;
  }
  staleFirst = staleFirst <= staleLast ? std::min(staleFirst, first) : first;
  staleLast = std::max(staleLast, first + count - 1);
}

KeyboardState keyboardState() {
  Display* display = x11Display();
  if (display == nullptr) return {0, 0, 0};
  if (!stateKnown) {
    // Asked once, and after a lock key of the agent's own; otherwise the
    // notices keep it, with no round trip per text.
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) {
      stateKnown = true;
      current = {state.group, state.locked_mods, state.locked_group};
    }
  }
  XEventsQueued(display, QueuedAfterReading);
  x11HandleEvents();
  return current;
}

void keyboardStateChanged(const KeyboardState& state) { current = state; }

void forgetKeyboardState() { stateKnown = false; }

void keyboardStateChangedBy(KeyCode keycode) {
  XkbDescPtr keys = keyboardMap();
  if (keys == nullptr || keys->server == nullptr || keycode < keys->min_key_code ||
      keycode > keys->max_key_code || !XkbKeyHasActions(keys, keycode)) {
    return;
  }
  XkbAction* actions = XkbKeyActionsPtr(keys, keycode);
  for (int i = 0; i < XkbKeyNumActions(keys, keycode); i++) {
    switch (actions[i].type) {
      case XkbSA_LockMods:
      case XkbSA_SetGroup:
      case XkbSA_LatchGroup:
      case XkbSA_LockGroup:
      case XkbSA_ISOLock:
        // Its notice may still be on the way when the next text is typed.
        stateKnown = false;
        return;
      default:
        break;
    }
  }
}

}  // namespace hidagent
