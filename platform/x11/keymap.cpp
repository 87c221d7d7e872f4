#include "platform/x11/keymap.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "platform/linux_backend.h"
#include "platform/loop.h"
#include "platform/x11/display.h"
#include "platform/x11/keyboard.h"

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

// Whether the keycode still types exactly what the agent bound it to.
bool stillBound(XkbDescPtr map, const Borrowed& entry) {
  if (XkbKeyNumGroups(map, entry.keycode) != 1) return false;
  int count = XkbKeyNumSyms(map, entry.keycode);
  KeySym* syms = XkbKeySymsPtr(map, entry.keycode);
  for (int i = 0; i < count; i++) {
    if (syms[i] != entry.keysym) return false;
  }
  return count > 0;
}

// Brings the pool in line with the map as last read: keycodes that others
// (or a new layout) now use leave it, keycodes left empty join it.
void syncPool() {
  XkbDescPtr map = keyboardMap();
  if (map == nullptr || (poolScanned && poolGeneration == keyboardGeneration())) return;
  poolScanned = true;
  poolGeneration = keyboardGeneration();
  std::vector<Borrowed> kept;
  for (const Borrowed& entry : pool) {
    if (entry.keycode < map->min_key_code || entry.keycode > map->max_key_code) continue;
    bool ours = entry.keysym == NoSymbol ? !hasSymbols(map, entry.keycode) : stillBound(map, entry);
    if (ours) kept.push_back(entry);
  }
  for (int keycode = map->min_key_code; keycode <= map->max_key_code; keycode++) {
    auto key = static_cast<KeyCode>(keycode);
    bool known = std::any_of(kept.begin(), kept.end(),
                             [key](const Borrowed& entry) { return entry.keycode == key; });
    if (!known && !hasSymbols(map, key)) kept.push_back({key, NoSymbol, 0});
  }
  pool = kept;
}

// Sets each entry's keycode to its keysym (or to nothing for NoSymbol) in one
// change. The keys between are read again first, so the change sends them back as they are.
void applyBindings(const std::vector<Borrowed*>& entries) {
  Display* display = x11Display();
  if (display == nullptr || entries.empty()) return;
  int first = 255, last = 0;
  for (const Borrowed* entry : entries) {
    first = std::min(first, static_cast<int>(entry->keycode));
    last = std::max(last, static_cast<int>(entry->keycode));
  }
  rereadKeys(first, last);
  XkbDescPtr map = keyboardMap();
  if (map == nullptr) return;
  int type = lockIgnoringType(map);
  for (Borrowed* entry : entries) {
    XkbMapChangesRec unused{};
    if (entry->keysym == NoSymbol) {
      XkbChangeTypesOfKey(map, entry->keycode, 0, XkbGroup1Mask, nullptr, &unused);
      continue;
    }
    int types[XkbNumKbdGroups] = {type, type, type, type};
    XkbChangeTypesOfKey(map, entry->keycode, 1, XkbGroup1Mask, types, &unused);
    int count = XkbKeyNumSyms(map, entry->keycode);
    KeySym* syms = XkbKeySymsPtr(map, entry->keycode);
    for (int i = 0; i < count; i++) syms[i] = entry->keysym;
  }
  XkbMapChangesRec changes{};
  changes.changed = XkbKeySymsMask;
  changes.first_key_sym = static_cast<KeyCode>(first);
  changes.num_key_syms = static_cast<unsigned char>(last - first + 1);
  XkbChangeMap(display, map, &changes);
  XFlush(display);
}

// When the entry may be bound to something else.
double freeAt(const Borrowed& entry) {
  return entry.keysym == NoSymbol ? 0 : entry.usedAt + kBindingAge;
}

bool kept(const Borrowed& entry, const KeySym* keep, size_t keepCount) {
  return entry.keysym != NoSymbol &&
         std::find(keep, keep + keepCount, entry.keysym) != keep + keepCount;
}

}  // namespace

KeyCode x11KeyCode(uint16_t code) {
  uint16_t evdev = linuxKeyCode(code);
  return evdev == 0 ? 0 : static_cast<KeyCode>(evdev + 8);
}

bool canBorrow() {
  syncPool();
  return !pool.empty();
}

bool isBorrowed(KeyCode keycode) {
  return std::any_of(pool.begin(), pool.end(), [keycode](const Borrowed& entry) {
    return entry.keycode == keycode && entry.keysym != NoSymbol;
  });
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
  double wait = freeAt(*order[bound - 1]) - systemUptime();
  if (wait > 0) {
    XFlush(display);
    // A stop during the wait ends the process there, before anything below has changed.
    waiting = true;
    waitTakingEvents(wait);
    waiting = false;
    if (x11Display() == nullptr) return 0;
  }
  std::vector<Borrowed*> chosen(order.begin(), order.begin() + static_cast<long>(bound));
  double now = systemUptime();
  for (size_t i = 0; i < bound; i++) {
    chosen[i]->keysym = wanted[i];
    chosen[i]->usedAt = now;
  }
  applyBindings(chosen);
  return bound;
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
  // The latest change notices first: what a new layout took stays as it is.
  XSync(display, False);
  x11HandleEvents();
  syncPool();
  std::vector<Borrowed*> bound;
  double youngest = 0;
  for (Borrowed& entry : pool) {
    if (entry.keysym == NoSymbol) continue;
    bound.push_back(&entry);
    youngest = std::max(youngest, entry.usedAt);
  }
  if (bound.empty()) return;
  XFlush(display);
  // A plain sleep: the stop is already running and must not be entered again.
  double wait = kBindingAge - (systemUptime() - youngest);
  if (waiting) wait = std::min(wait, kCutShortWait);
  if (wait > 0) {
    auto whole = static_cast<time_t>(wait);
    timespec delay{whole, static_cast<long>((wait - static_cast<double>(whole)) * 1e9)};
    nanosleep(&delay, nullptr);
  }
  for (Borrowed* entry : bound) entry->keysym = NoSymbol;
  applyBindings(bound);
}

}  // namespace hidagent
