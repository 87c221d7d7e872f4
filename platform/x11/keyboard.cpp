#include "platform/x11/keyboard.h"

#include <algorithm>

#include "platform/x11/display.h"

namespace hidagent {

namespace {

constexpr unsigned kMapParts = XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask;

XkbDescPtr map;
unsigned generation;
bool wholeMapStale;
// Keys named by change notices and not read since; first > last when none.
int staleFirst = 1;
int staleLast = 0;
KeyboardState current;
bool stateKnown;

void readWholeMap(Display* display) {
  if (map != nullptr) XkbFreeKeyboard(map, 0, True);
  map = XkbGetMap(display, kMapParts, XkbUseCoreKbd);
  wholeMapStale = false;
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
    rereadKeys(staleFirst, staleLast);
  }
  return map;
}

unsigned keyboardGeneration() { return generation; }

void keyboardChanged(int first, int count) {
  if (count <= 0 || map == nullptr) {
    wholeMapStale = true;
    return;
  }
  staleFirst = staleFirst <= staleLast ? std::min(staleFirst, first) : first;
  staleLast = std::max(staleLast, first + count - 1);
}

void rereadKeys(int first, int last) {
  Display* display = x11Display();
  if (display == nullptr || map == nullptr) return;
  first = std::max(first, static_cast<int>(map->min_key_code));
  last = std::min(last, static_cast<int>(map->max_key_code));
  // A key outside the known range means a new keyboard: read it all.
  if (first > last || XkbGetKeySyms(display, first, last - first + 1, map) != Success) {
    readWholeMap(display);
    return;
  }
  if (staleFirst >= first && staleLast <= last) {
    staleFirst = 1;
    staleLast = 0;
  }
  generation++;
}

KeyboardState keyboardState() {
  Display* display = x11Display();
  if (display == nullptr) return {0, 0};
  if (!stateKnown) {
    // Asked once; from then on the notices keep it, with no round trip per text.
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) {
      stateKnown = true;
      current = {state.group, state.locked_mods};
    }
  }
  XEventsQueued(display, QueuedAfterReading);
  x11HandleEvents();
  return current;
}

void keyboardStateChanged(int group, unsigned lockedMods) { current = {group, lockedMods}; }

}  // namespace hidagent
