#include "platform/x11/keymap.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "platform/linux/backend.h"
#include "platform/loop.h"
#include "platform/x11/display.h"
#include "platform/x11/keyboard.h"
#include "platform/x11/layout.h"
#include "platform/x11/record.h"

namespace hidagent {

namespace {

// The most characters one keycode holds, one per level.
constexpr int kMaxLevels = 4;

// A spare keycode and the keysyms the agent bound it to, one a level.
struct Borrowed {
  KeyCode keycode;
  KeySym keysyms[kMaxLevels];
  int levels;     // 0 while unbound
  double usedAt;  // uptime of the last binding or use of any level; 0 while never bound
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
// Some clients (Tk) translate every key they have read at once, before they
// take a keymap change read along with them: a key typed right after the
// change that rebound it can be read with its previous binding. So keys are
// typed this long after the change that bound them.
#ifdef HIDAGENT_SETTLE_MS
constexpr double kSettle = HIDAGENT_SETTLE_MS / 1000.0;
#else
constexpr double kSettle = 0.02;
#endif
// A stop that cuts a text short (a signal during the wait above) restores the
// keycodes after at most this long, so that it acts within 0.1 s; any other
// stop waits the whole age, so the last characters are read as typed.
constexpr double kCutShortWait = 0.05;

// Keycodes free within this long of the first one are bound in the same change.
constexpr double kGrouping = 0.02;

// How often an agent asked to share looks for idle keycodes to give back.
constexpr double kShareTick = 0.05;
// How long an agent with no keycode waits for the others to give some back;
// an agent that answers does within the reuse age and a tick.
constexpr double kAnswerWait = 2.0;

// True while waiting to rebind: a stop that comes then has cut a text short.
bool waiting;
// True while the agent holds the server grab.
bool holding;
// Whether the record asks the other agents for keycodes, and whether the last
// such request went unanswered (no keycode is to be had then).
bool asking;
bool unanswered;
// Gives back idle keycodes while another agent has asked for some.
EventSource* shareTicks;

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

// The key type of borrowed keycodes of characters without case: one that
// uses Lock, so that Caps Lock (which upper-cases what a key type leaves it)
// cannot change the character; every level holds the same keysym. The fewest
// levels win.
int lockIgnoringType(XkbDescPtr map) {
  int best = XkbOneLevelIndex;
  for (int i = 0; i < map->map->num_types; i++) {
    const XkbKeyTypeRec& type = map->map->types[i];
    if ((type.mods.mask & LockMask) == 0 || type.preserve != nullptr) continue;
    if (best == XkbOneLevelIndex || type.num_levels < map->map->types[best].num_levels) best = i;
  }
  return best;
}

// A character with case is bound as the layout's letters are: lower case,
// upper case, on the alphabetic key type, so that clients that apply Caps Lock
// their own way still read the level the agent chose with Shift.
bool cased(KeySym keysym, KeySym* lower, KeySym* upper) {
  XConvertCase(keysym, lower, upper);
  return *lower != *upper;
}

// The level a key type gives for `mods`.
int levelOf(const XkbKeyTypeRec& type, unsigned mods) {
  for (int i = 0; i < type.map_count; i++) {
    const XkbKTMapEntryRec& entry = type.map[i];
    if (entry.active && (mods & type.mods.mask) == entry.mods.mask) return entry.level;
  }
  return 0;
}

// A key type of four levels chosen by Shift and a level key of the layout
// (AltGr), Lock unused; -1 when the keymap has none.
int fourLevelType(XkbDescPtr map) {
  if (map == nullptr || map->map == nullptr) return -1;
  unsigned levelKeysMods = levelModifierMask() & ~static_cast<unsigned>(ShiftMask);
  for (int i = 0; i < map->map->num_types; i++) {
    const XkbKeyTypeRec& type = map->map->types[i];
    unsigned other = type.mods.mask & ~static_cast<unsigned>(ShiftMask);
    if (type.num_levels != 4 || type.preserve != nullptr || (type.mods.mask & ShiftMask) == 0 ||
        __builtin_popcount(other) != 1 || (other & levelKeysMods) == 0) {
      continue;
    }
    if (levelOf(type, ShiftMask) == 1 && levelOf(type, other) == 2 &&
        levelOf(type, ShiftMask | other) == 3) {
      return i;
    }
  }
  return -1;
}

// How many characters without case one keycode takes: four where the layout
// has a level key for them, else two (the second with Shift). Caps Lock
// leaves characters without case as they are.
int packWidth(XkbDescPtr map) { return fourLevelType(map) >= 0 ? 4 : 2; }

// The key type and keysyms an agent binds for `levels` keysyms: one with
// case alone, as the layout's letters; one without case on every level;
// several without case one a level.
struct Form {
  int type;
  int width;
  KeySym syms[kMaxLevels];
};

Form formOf(XkbDescPtr map, const KeySym* keysyms, int levels) {
  Form form{};
  KeySym lower, upper;
  if (levels == 1 && cased(keysyms[0], &lower, &upper)) {
    form = {XkbAlphabeticIndex, 2, {lower, upper}};
  } else if (levels == 1) {
    form.type = lockIgnoringType(map);
    form.width = std::min<int>(kMaxLevels, map->map->types[form.type].num_levels);
    for (int i = 0; i < form.width; i++) form.syms[i] = keysyms[0];
  } else {
    form.type = levels == 2 ? XkbTwoLevelIndex : fourLevelType(map);
    form.width = levels == 2 ? 2 : 4;
    for (int i = 0; i < form.width; i++) form.syms[i] = i < levels ? keysyms[i] : NoSymbol;
  }
  return form;
}

// Whether the keycode types exactly what an agent binds for the keysyms and nothing else.
bool holdsOnly(XkbDescPtr map, KeyCode keycode, const KeySym* keysyms, int levels) {
  if (XkbKeyNumGroups(map, keycode) != 1 || levels < 1 || levels > kMaxLevels) return false;
  Form form = formOf(map, keysyms, levels);
  if (form.type < 0 || XkbKeyKeyTypeIndex(map, keycode, 0) != form.type ||
      XkbKeyNumSyms(map, keycode) != form.width) {
    return false;
  }
  KeySym* syms = XkbKeySymsPtr(map, keycode);
  return std::equal(syms, syms + form.width, form.syms);
}

// How many of `wanted`, from `from` on, go on one keycode: a character with
// case alone, else as many without case as follow, up to `width`.
int levelsFrom(const KeySym* wanted, size_t from, size_t count, int width) {
  KeySym lower, upper;
  int levels = 0;
  while (from + static_cast<size_t>(levels) < count && levels < width &&
         !cased(wanted[from + static_cast<size_t>(levels)], &lower, &upper)) {
    levels++;
  }
  return std::max(levels, 1);
}

bool holds(const Borrowed& entry, KeySym keysym) {
  return std::find(entry.keysyms, entry.keysyms + entry.levels, keysym) !=
         entry.keysyms + entry.levels;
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
    if (entry.levels > 0 && holdsOnly(map, entry.keycode, entry.keysyms, entry.levels)) {
      kept.push_back(entry);
    } else if (!hasSymbols(map, entry.keycode)) {
      // Emptied by a new layout: a client may still read its last use, so
      // it keeps its age.
      kept.push_back({entry.keycode, {}, 0, entry.usedAt});
    }
  }
  for (int keycode = map->min_key_code; keycode <= map->max_key_code; keycode++) {
    auto key = static_cast<KeyCode>(keycode);
    bool known = std::any_of(kept.begin(), kept.end(),
                             [key](const Borrowed& entry) { return entry.keycode == key; });
    if (!known && !hasSymbols(map, key) && !postedByKeys(key) && !borrowedElsewhere(key)) {
      kept.push_back({key, {}, 0, 0});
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
    for (int i = 0; i < entry.levels; i++) ours.push_back({entry.keycode, entry.keysyms[i]});
  }
  return ours;
}

// Takes the server and catches up with every change made before: the keymap,
// the pool and the record are then as the server has them, and no other
// client changes them until releaseServer(). Returns the changes that empty
// the keycodes agents that are gone left bound, where still as they left them.
std::vector<Borrowed> holdServer(Display* display) {
  XGrabServer(display);
  holding = true;
  XSync(display, False);
  x11HandleEvents();
  std::vector<Binding> gone = readRecord();
  XkbDescPtr map = keyboardMap();
  poolScanned = false;
  syncPool();
  std::vector<Borrowed> changes;
  if (map == nullptr) return changes;
  // The entries of one keycode list its levels in order.
  for (size_t i = 0; i < gone.size();) {
    KeyCode keycode = gone[i].keycode;
    KeySym keysyms[kMaxLevels];
    int levels = 0;
    for (; i < gone.size() && gone[i].keycode == keycode; i++) {
      if (levels < kMaxLevels) keysyms[levels++] = gone[i].keysym;
    }
    if (keycode < map->min_key_code || keycode > map->max_key_code) continue;
    if (postedByKeys(keycode) || borrowedElsewhere(keycode)) continue;
    if (holdsOnly(map, keycode, keysyms, levels)) changes.push_back({keycode, {}, 0, 0});
  }
  return changes;
}

void releaseServer(Display* display) {
  XUngrabServer(display);
  XFlush(display);
  holding = false;
}

// Under the grab: the record lists what the agent has bound now, and whether it asks for more.
void recordOurs() {
  std::vector<Binding> ours = ourBindings();
  writeRecord(ours, asking);
  recorded = !ours.empty() || asking;
}

// Sets each keycode to its keysyms (or to nothing) in one change, under the
// grab. The keys between go back as they are: the map is current.
void applyBindings(const std::vector<Borrowed>& changes) {
  Display* display = x11Display();
  XkbDescPtr map = keyboardMap();
  if (display == nullptr || map == nullptr || map->server == nullptr || changes.empty()) return;
  int first = 255, last = 0;
  for (const Borrowed& change : changes) {
    first = std::min(first, static_cast<int>(change.keycode));
    last = std::max(last, static_cast<int>(change.keycode));
  }
  for (const Borrowed& change : changes) {
    XkbMapChangesRec unused{};
    if (change.levels == 0) {
      XkbChangeTypesOfKey(map, change.keycode, 0, XkbGroup1Mask, nullptr, &unused);
      continue;
    }
    Form form = formOf(map, change.keysyms, change.levels);
    if (form.type < 0) continue;
    int types[XkbNumKbdGroups] = {form.type, form.type, form.type, form.type};
    XkbChangeTypesOfKey(map, change.keycode, 1, XkbGroup1Mask, types, &unused);
    KeySym* syms = XkbKeySymsPtr(map, change.keycode);
    int count = std::min(XkbKeyNumSyms(map, change.keycode), form.width);
    std::copy(form.syms, form.syms + count, syms);
  }
  XkbMapChangesRec sent{};
  sent.changed = XkbKeySymsMask;
  sent.first_key_sym = static_cast<KeyCode>(first);
  sent.num_key_syms = static_cast<unsigned char>(last - first + 1);
  XkbChangeMap(display, map, &sent);
  // The map as changed here counts until its notice has it read again.
  poolScanned = false;
}

// When the entry may be bound to something else: a keycode emptied since its
// last use (by a new layout) is no sooner free than one still bound.
double freeAt(const Borrowed& entry) { return entry.usedAt == 0 ? 0 : entry.usedAt + kBindingAge; }

size_t heldCount() {
  return static_cast<size_t>(std::count_if(pool.begin(), pool.end(),
                                           [](const Borrowed& entry) { return entry.levels > 0; }));
}

// An even share of the keycodes the agents hold or could take, among this agent and the others.
size_t evenShare() {
  Sharing others = othersSharing();
  return std::max<size_t>(1,
                          (pool.size() + others.keycodes) / static_cast<size_t>(others.agents + 1));
}

// How many keycodes the agent may hold: all it can get, until another agent
// asks for more; then an even share.
size_t shareLimit() { return othersSharing().asked ? evenShare() : pool.size(); }

// Adds to `changes` the emptying of the agent's keycodes beyond its share,
// least recently used first, of those idle past the reuse age and bound to
// none of `keep`.
bool kept(const Borrowed& entry, const KeySym* keep, size_t keepCount) {
  return std::any_of(keep, keep + keepCount, [&entry](KeySym k) { return holds(entry, k); });
}

void giveBackExcess(std::vector<Borrowed>& changes, const KeySym* keep, size_t keepCount) {
  size_t limit = shareLimit(), held = heldCount();
  if (held <= limit) return;
  std::vector<Borrowed*> order;
  for (Borrowed& entry : pool) order.push_back(&entry);
  std::stable_sort(order.begin(), order.end(),
                   [](const Borrowed* a, const Borrowed* b) { return a->usedAt < b->usedAt; });
  double now = systemUptime();
  for (Borrowed* entry : order) {
    if (held <= limit) break;
    if (entry->levels == 0 || freeAt(*entry) > now || kept(*entry, keep, keepCount)) continue;
    changes.push_back({entry->keycode, {}, 0, 0});
    entry->levels = 0;
    held--;
  }
}

// Whether the agent has typed none of its keycodes within the reuse age: it is between texts.
bool allIdle() {
  double now = systemUptime();
  return std::all_of(pool.begin(), pool.end(), [now](const Borrowed& entry) {
    return entry.levels == 0 || freeAt(entry) <= now;
  });
}

void shareKeycodes();

void startShareTicks() {
  if (shareTicks == nullptr) shareTicks = makeTimerSource(kShareTick, kShareTick, shareKeycodes);
  if (shareTicks != nullptr) resumeSource(shareTicks);
}

// The pool is empty while other agents hold keycodes: asks them for some, and
// waits, taking events, until one comes back. False when none came in time.
bool awaitGivenBack(Display* display) {
  if (unanswered || othersSharing().keycodes == 0) return false;
  asking = true;
  applyBindings(holdServer(display));
  recordOurs();
  releaseServer(display);
  startShareTicks();
  double deadline = systemUptime() + kAnswerWait;
  waiting = true;
  while (pool.empty() && systemUptime() < deadline) {
    waitTakingEvents(kShareTick);
    if (x11Display() == nullptr) break;
    x11HandleEvents();
    syncPool();
  }
  waiting = false;
  unanswered = pool.empty();
  return !pool.empty();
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
  if (!pool.empty()) unanswered = false;
  // With none spare, the other agents give some back when asked.
  return !pool.empty() || (!unanswered && othersSharing().keycodes > 0);
}

KeySym bindingKeysym(KeySym keysym) {
  KeySym lower, upper;
  return cased(keysym, &lower, &upper) ? lower : keysym;
}

bool isBorrowed(KeyCode keycode) {
  const Borrowed* entry = poolEntry(keycode);
  return (entry != nullptr && entry->levels > 0) || borrowedElsewhere(keycode);
}

KeyCode borrowedKeycode(KeySym keysym) {
  syncPool();
  keysym = bindingKeysym(keysym);
  for (const Borrowed& entry : pool) {
    if (holds(entry, keysym)) return entry.keycode;
  }
  return 0;
}

size_t bindKeysyms(const KeySym* wanted, size_t count, const KeySym* keep, size_t keepCount) {
  Display* display = x11Display();
  syncPool();
  if (display == nullptr || count == 0) return 0;
  if (pool.empty() && !awaitGivenBack(display)) return 0;
  int width = packWidth(keyboardMap());
  size_t needed = 0;
  for (size_t i = 0; i < count; i += levelsFrom(wanted, i, count, width)) needed++;
  // Free keycodes only up to the agent's share; its own it may always bind again.
  size_t mine = heldCount(), limit = shareLimit();
  size_t freeAllowed = limit > mine ? limit - mine : 0;
  std::vector<Borrowed*> order;
  for (Borrowed& entry : pool) {
    if (entry.levels == 0 && freeAllowed == 0) continue;
    if (entry.levels == 0) freeAllowed--;
    order.push_back(&entry);
  }
  if (order.empty()) return 0;
  // Too few keycodes for the text, and fewer than an even share: the others are asked for more.
  bool ask = order.size() < needed && order.size() < evenShare();
  // Least recently used first; keycodes holding a keysym still to be typed come last.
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
  while (bound < std::min(needed, candidates) && freeAt(*order[bound]) <= firstFree + kGrouping) {
    bound++;
  }
  std::vector<KeyCode> chosen;
  for (size_t i = 0; i < bound; i++) chosen.push_back(order[i]->keycode);
  double wait = freeAt(*order[bound - 1]) - systemUptime();
  if (wait > 0) {
    // Nobody else is held up by the grab during the wait.
    if (holding) releaseServer(display);
    XFlush(display);
    // A stop during the wait ends the process there, before anything below has changed.
    waiting = true;
    waitTakingEvents(wait);
    waiting = false;
    if (x11Display() == nullptr) return 0;
  }
  std::vector<Borrowed> changes = holdServer(display);
  // A chosen keycode no longer in the pool was bound by another client meanwhile;
  // the keysyms go to the others, in order.
  size_t next = 0;
  double now = systemUptime();
  // The keymap read under the grab decides how many levels a keycode has.
  width = packWidth(keyboardMap());
  for (KeyCode keycode : chosen) {
    Borrowed* entry = poolEntry(keycode);
    if (entry == nullptr || next == count) continue;
    entry->levels = levelsFrom(wanted, next, count, width);
    std::copy(wanted + next, wanted + next + entry->levels, entry->keysyms);
    next += static_cast<size_t>(entry->levels);
    entry->usedAt = now;
    changes.push_back(*entry);
  }
  giveBackExcess(changes, keep, keepCount);
  if (ask != asking) {
    asking = ask;
    if (asking) startShareTicks();
  }
  // The record first, so that others know the keycodes before they change.
  recordOurs();
  applyBindings(changes);
  if (next > 0 && kSettle > 0) {
    releaseServer(display);
    waiting = true;
    waitTakingEvents(kSettle);
    waiting = false;
    if (x11Display() == nullptr) return 0;
    // What others changed meanwhile is read under the grab again.
    holdServer(display);
  }
  // The server stays held while the text goes on: no other client changes
  // the keymap or the locks between this reading and the keys typed after it.
  return next;
}

void releaseKeymap() {
  if (holding && x11Display() != nullptr) releaseServer(x11Display());
}

void noteSharingChange() {
  if (othersSharing().asked) startShareTicks();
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
    if (entry.levels > 0) youngest = std::max(youngest, entry.usedAt);
  }
  releaseKeymap();
  if (youngest < 0 && !recorded) return;
  XFlush(display);
  // A plain sleep: the stop is already running and must not be entered again.
  double wait = youngest < 0 ? 0 : kBindingAge - (systemUptime() - youngest);
  sleepFor(waiting ? std::min(wait, kCutShortWait) : wait);
  // Only keycodes that still hold what the agent bound are emptied, then the
  // record forgets them, so that no other agent takes them while still bound.
  std::vector<Borrowed> changes = holdServer(display);
  for (Borrowed& entry : pool) {
    if (entry.levels == 0) continue;
    changes.push_back({entry.keycode, {}, 0, 0});
    entry.levels = 0;
  }
  applyBindings(changes);
  asking = false;
  recordOurs();
  releaseServer(display);
}

namespace {

// While another agent asks for keycodes, gives back those beyond an even
// share once idle past the reuse age; a request of the agent's own ends once
// it is between texts.
void shareKeycodes() {
  Display* display = x11Display();
  // A text being typed gives back at its own keymap changes.
  if (display == nullptr || waiting || holding) return;
  syncPool();
  bool excess = heldCount() > shareLimit();
  if (!excess && !asking) {
    suspendSource(shareTicks);
    return;
  }
  double now = systemUptime();
  bool givable = excess && std::any_of(pool.begin(), pool.end(), [now](const Borrowed& entry) {
                   return entry.levels > 0 && freeAt(entry) <= now;
                 });
  bool done = asking && allIdle();
  if (!givable && !done) return;
  std::vector<Borrowed> changes = holdServer(display);
  giveBackExcess(changes, nullptr, 0);
  if (done) asking = false;
  recordOurs();
  applyBindings(changes);
  releaseServer(display);
}

}  // namespace

}  // namespace hidagent
