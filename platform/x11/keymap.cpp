#include "platform/x11/keymap.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "platform/linux/backend.h"
#include "platform/loop.h"
#include "platform/x11/display.h"
#include "platform/x11/keyboard.h"
#include "platform/x11/record.h"

namespace hidagent {

namespace {

// A spare keycode and the keysym the agent bound it to.
struct Borrowed {
  KeyCode keycode;
  KeySym keysym;  // NoSymbol while unbound
  double usedAt;  // uptime of the last binding or use; 0 while never bound
};

// A client reads a changed mapping only when it translates a key, which can be
// well after the key's event was sent; a keycode rebound before then is read
// with its new binding. So a binding is kept at least this long after its last
// use before the keycode is bound to something else (bench/NOTES.md has the
// measurements behind the figure). Measurement builds may set it.
#ifdef HIDAGENT_BINDING_AGE_MS
constexpr double kBindingAge = HIDAGENT_BINDING_AGE_MS / 1000.0;
#else
constexpr double kBindingAge = 0.25;
#endif
// A stop that cuts a text short (a signal during the wait above) restores the
// keycodes after at most this long, so that it acts within 0.1 s; any other
// stop waits the whole age, so the last characters are read as typed.
constexpr double kCutShortWait = 0.05;

// Keycodes free within this long of the first one are bound in the same change.
constexpr double kGrouping = 0.02;

// True while waiting to rebind: a stop that comes then has cut a text short.
bool waiting;

std::vector<Borrowed> pool;
unsigned poolGeneration;
bool poolScanned;
// Whether the record lists keycodes of this agent.
bool recorded;

bool hasSymbols(XkbDescPtr map, KeyCode keycode) {
  int count = XkbKeyNumSyms(map, keycode);
  KeySym* syms = XkbKeySymsPtr(map, keycode);
  for (int i = 0; i < count; i++) {
    if (syms[i] != NoSymbol) return true;
  }
  return false;
}

// The key type of borrowed keycodes: one that uses Lock, so that Caps Lock
// (which upper-cases what a key type leaves it) cannot change the character;
// every level holds the same keysym. The fewest levels win.
int lockIgnoringType(XkbDescPtr map) {
  int best = XkbOneLevelIndex;
  for (int i = 0; i < map->map->num_types; i++) {
    const XkbKeyTypeRec& type = map->map->types[i];
    if ((type.mods.mask & LockMask) == 0 || type.preserve != nullptr) continue;
    if (best == XkbOneLevelIndex || type.num_levels < map->map->types[best].num_levels) best = i;
  }
  return best;
}

// Whether the keycode types exactly `keysym` and nothing else, as an agent binds it.
bool holdsOnly(XkbDescPtr map, KeyCode keycode, KeySym keysym) {
  if (XkbKeyNumGroups(map, keycode) != 1) return false;
  int count = XkbKeyNumSyms(map, keycode);
  KeySym* syms = XkbKeySymsPtr(map, keycode);
  for (int i = 0; i < count; i++) {
    if (syms[i] != keysym) return false;
  }
  return count > 0;
}

// The keycodes key commands post are never borrowed, even when they have no
// keysyms: a key held through a command must not change under it.
bool postedByKeys(KeyCode keycode) {
  static bool posted[256];
  static bool known;
  if (!known) {
    for (uint16_t code = 0; code < 128; code++) posted[x11KeyCode(code)] = true;
    posted[0] = false;
    known = true;
  }
  return posted[keycode];
}

// Brings the pool in line with the map as last read and with the record of
// the other agents: keycodes that others (or a new layout) now use leave it,
// keycodes left empty join it.
void syncPool() {
  XkbDescPtr map = keyboardMap();
  if (map == nullptr || (poolScanned && poolGeneration == keyboardGeneration())) return;
  poolScanned = true;
  poolGeneration = keyboardGeneration();
  std::vector<Borrowed> kept;
  for (const Borrowed& entry : pool) {
    if (entry.keycode < map->min_key_code || entry.keycode > map->max_key_code) continue;
    if (borrowedElsewhere(entry.keycode)) continue;
    bool ours = entry.keysym == NoSymbol ? !hasSymbols(map, entry.keycode)
                                         : holdsOnly(map, entry.keycode, entry.keysym);
    if (ours) kept.push_back(entry);
  }
  for (int keycode = map->min_key_code; keycode <= map->max_key_code; keycode++) {
    auto key = static_cast<KeyCode>(keycode);
    bool known = std::any_of(kept.begin(), kept.end(),
                             [key](const Borrowed& entry) { return entry.keycode == key; });
    if (!known && !hasSymbols(map, key) && !postedByKeys(key) && !borrowedElsewhere(key)) {
      kept.push_back({key, NoSymbol, 0});
    }
  }
  pool = kept;
}

Borrowed* poolEntry(KeyCode keycode) {
  for (Borrowed& entry : pool) {
    if (entry.keycode == keycode) return &entry;
  }
  return nullptr;
}

// What the agent has bound, as the record lists it.
std::vector<Binding> ourBindings() {
  std::vector<Binding> ours;
  for (const Borrowed& entry : pool) {
    if (entry.keysym != NoSymbol) ours.push_back({entry.keycode, entry.keysym});
  }
  return ours;
}

// Takes the server and catches up with every change made before: the keymap,
// the pool and the record are then as the server has them, and no other
// client changes them until releaseServer(). Returns the changes that empty
// the keycodes agents that are gone left bound, where still as they left them.
std::vector<Binding> holdServer(Display* display) {
  XGrabServer(display);
  XSync(display, False);
  x11HandleEvents();
  std::vector<Binding> gone = readRecord();
  XkbDescPtr map = keyboardMap();
  poolScanned = false;
  syncPool();
  std::vector<Binding> changes;
  if (map == nullptr) return changes;
  for (const Binding& left : gone) {
    if (left.keycode < map->min_key_code || left.keycode > map->max_key_code) continue;
    if (postedByKeys(left.keycode) || borrowedElsewhere(left.keycode)) continue;
    if (holdsOnly(map, left.keycode, left.keysym)) changes.push_back({left.keycode, NoSymbol});
  }
  return changes;
}

void releaseServer(Display* display) {
  XUngrabServer(display);
  XFlush(display);
}

// Under the grab: the record lists what the agent has bound now.
void recordOurs() {
  std::vector<Binding> ours = ourBindings();
  writeRecord(ours);
  recorded = !ours.empty();
}

// Sets each keycode to its keysym (or to nothing for NoSymbol) in one change,
// under the grab. The keys between go back as they are: the map is current.
void applyBindings(const std::vector<Binding>& changes) {
  Display* display = x11Display();
  XkbDescPtr map = keyboardMap();
  if (display == nullptr || map == nullptr || map->server == nullptr || changes.empty()) return;
  int first = 255, last = 0;
  for (const Binding& change : changes) {
    first = std::min(first, static_cast<int>(change.keycode));
    last = std::max(last, static_cast<int>(change.keycode));
  }
  int type = lockIgnoringType(map);
  for (const Binding& change : changes) {
    XkbMapChangesRec unused{};
    if (change.keysym == NoSymbol) {
      XkbChangeTypesOfKey(map, change.keycode, 0, XkbGroup1Mask, nullptr, &unused);
      continue;
    }
    int types[XkbNumKbdGroups] = {type, type, type, type};
    XkbChangeTypesOfKey(map, change.keycode, 1, XkbGroup1Mask, types, &unused);
    int count = XkbKeyNumSyms(map, change.keycode);
    KeySym* syms = XkbKeySymsPtr(map, change.keycode);
    for (int i = 0; i < count; i++) syms[i] = change.keysym;
  }
  XkbMapChangesRec sent{};
  sent.changed = XkbKeySymsMask;
  sent.first_key_sym = static_cast<KeyCode>(first);
  sent.num_key_syms = static_cast<unsigned char>(last - first + 1);
  XkbChangeMap(display, map, &sent);
  // The map as changed here counts until its notice has it read again.
  poolScanned = false;
}

// When the entry may be bound to something else.
double freeAt(const Borrowed& entry) {
  return entry.keysym == NoSymbol ? 0 : entry.usedAt + kBindingAge;
}

bool kept(const Borrowed& entry, const KeySym* keep, size_t keepCount) {
  return entry.keysym != NoSymbol &&
         std::find(keep, keep + keepCount, entry.keysym) != keep + keepCount;
}

void sleepFor(double seconds) {
  if (seconds <= 0) return;
  auto whole = static_cast<time_t>(seconds);
  timespec delay{whole, static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)};
  nanosleep(&delay, nullptr);
}

}  // namespace

KeyCode x11KeyCode(uint16_t code) {
  uint16_t evdev = linuxKeyCode(code);
  return evdev == 0 ? 0 : static_cast<KeyCode>(evdev + 8);
}

bool canBorrow() {
  syncPool();
  Display* display = x11Display();
  if (pool.empty() && display != nullptr && othersInRecord()) {
    // Keycodes that agents now gone left bound come back.
    applyBindings(holdServer(display));
    recordOurs();
    releaseServer(display);
    syncPool();
  }
  return !pool.empty();
}

bool isBorrowed(KeyCode keycode) {
  const Borrowed* entry = poolEntry(keycode);
  return (entry != nullptr && entry->keysym != NoSymbol) || borrowedElsewhere(keycode);
}

KeyCode borrowedKeycode(KeySym keysym) {
  syncPool();
  for (const Borrowed& entry : pool) {
    if (entry.keysym == keysym) return entry.keycode;
  }
  return 0;
}

size_t bindKeysyms(const KeySym* wanted, size_t count, const KeySym* keep, size_t keepCount) {
  Display* display = x11Display();
  syncPool();
  if (display == nullptr || pool.empty() || count == 0) return 0;
  // Least recently used first; keycodes holding a keysym still to be typed come last.
  std::vector<Borrowed*> order;
  for (Borrowed& entry : pool) order.push_back(&entry);
  std::stable_sort(order.begin(), order.end(), [&](const Borrowed* a, const Borrowed* b) {
    bool keepA = kept(*a, keep, keepCount), keepB = kept(*b, keep, keepCount);
    if (keepA != keepB) return keepB;
    return a->usedAt < b->usedAt;
  });
  // Only keysyms still to be typed may be displaced, and only when nothing else is left.
  size_t candidates = 0;
  while (candidates < order.size() && !kept(*order[candidates], keep, keepCount)) candidates++;
  if (candidates == 0) candidates = 1;
  // Every candidate that is free by the time the least recently used one is
  // (or soon after) goes into the one change: each change costs clients a
  // fresh read of the keymap, so fewer, larger changes keep them closer.
  double firstFree = std::max(freeAt(*order[0]), systemUptime());
  size_t bound = 1;
  while (bound < std::min(count, candidates) && freeAt(*order[bound]) <= firstFree + kGrouping) {
    bound++;
  }
  std::vector<KeyCode> chosen;
  for (size_t i = 0; i < bound; i++) chosen.push_back(order[i]->keycode);
  double wait = freeAt(*order[bound - 1]) - systemUptime();
  if (wait > 0) {
    XFlush(display);
    // A stop during the wait ends the process there, before anything below has changed.
    waiting = true;
    waitTakingEvents(wait);
    waiting = false;
    if (x11Display() == nullptr) return 0;
  }
  std::vector<Binding> changes = holdServer(display);
  // A chosen keycode no longer in the pool was bound by another client meanwhile;
  // the keysyms go to the others, in order.
  size_t next = 0;
  double now = systemUptime();
  for (KeyCode keycode : chosen) {
    Borrowed* entry = poolEntry(keycode);
    if (entry == nullptr) continue;
    entry->keysym = wanted[next++];
    entry->usedAt = now;
    changes.push_back({keycode, entry->keysym});
  }
  // The record first, so that others know the keycodes before they change.
  recordOurs();
  applyBindings(changes);
  releaseServer(display);
  return next;
}

void markUsed(KeyCode keycode) {
  double now = systemUptime();
  for (Borrowed& entry : pool) {
    if (entry.keycode == keycode) entry.usedAt = now;
  }
}

void restoreBorrowedKeycodes() {
  Display* display = x11Display();
  if (display == nullptr) return;
  // The latest change notices first: what a new layout took is no longer waited for.
  XSync(display, False);
  x11HandleEvents();
  syncPool();
  double youngest = -1;
  for (const Borrowed& entry : pool) {
    if (entry.keysym != NoSymbol) youngest = std::max(youngest, entry.usedAt);
  }
  if (youngest < 0 && !recorded) return;
  XFlush(display);
  // A plain sleep: the stop is already running and must not be entered again.
  double wait = youngest < 0 ? 0 : kBindingAge - (systemUptime() - youngest);
  sleepFor(waiting ? std::min(wait, kCutShortWait) : wait);
  // Only keycodes that still hold what the agent bound are emptied, then the
  // record forgets them, so that no other agent takes them while still bound.
  std::vector<Binding> changes = holdServer(display);
  for (Borrowed& entry : pool) {
    if (entry.keysym == NoSymbol) continue;
    changes.push_back({entry.keycode, NoSymbol});
    entry.keysym = NoSymbol;
  }
  applyBindings(changes);
  recordOurs();
  releaseServer(display);
}

}  // namespace hidagent
