#include "platform/x11/keymap.h"

#include <X11/keysym.h>
#include <time.h>

#include <vector>

#include "platform/clock.h"
#include "platform/linux_backend.h"
#include "platform/x11/display.h"

namespace hidagent {

namespace {

// A spare keycode and the keysym it was last bound to.
struct Borrowed {
  KeyCode keycode;
  KeySym keysym;  // NoSymbol while unbound
  double usedAt;  // uptime of the last binding or use; 0 while never bound
};

// Clients read a changed mapping when they get to its notice, which can be after
// the agent has moved on; a binding is kept at least this long before it is reused.
constexpr double kMinimumBindingAge = 0.1;

bool scanned;
std::vector<Borrowed> pool;

// Spare keycodes are those the keymap leaves without any keysym.
void scanForSpareKeycodes(Display* display) {
  scanned = true;
  int first, last;
  XDisplayKeycodes(display, &first, &last);
  int perKeycode = 0;
  KeySym* map = XGetKeyboardMapping(display, first, last - first + 1, &perKeycode);
  if (map == nullptr) return;
  for (int keycode = first; keycode <= last; keycode++) {
    bool empty = true;
    for (int level = 0; level < perKeycode; level++) {
      if (map[(keycode - first) * perKeycode + level] != NoSymbol) empty = false;
    }
    if (empty) pool.push_back({static_cast<KeyCode>(keycode), NoSymbol, 0});
  }
  XFree(map);
}

void sleepFor(double seconds) {
  if (seconds <= 0) return;
  auto whole = static_cast<time_t>(seconds);
  timespec delay{whole, static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)};
  nanosleep(&delay, nullptr);
}

void bind(Display* display, Borrowed& entry, KeySym keysym) {
  // The same keysym at both levels: a lone letter would be taken as a lower/upper pair.
  KeySym both[2] = {keysym, keysym};
  XChangeKeyboardMapping(display, entry.keycode, 2, both, 1);
  entry.keysym = keysym;
}

}  // namespace

KeyCode x11KeyCode(uint16_t code) {
  uint16_t evdev = linuxKeyCode(code);
  return evdev == 0 ? 0 : static_cast<KeyCode>(evdev + 8);
}

KeySym keysymForCodePoint(uint32_t point) {
  if (point == '\n') return XK_Return;
  if (point == '\t') return XK_Tab;
  // Latin-1 keysyms equal their code points; every other character has a Unicode keysym.
  if ((point >= 0x20 && point <= 0x7E) || (point >= 0xA0 && point <= 0xFF)) return point;
  return 0x01000000 | point;
}

KeyCode bindKeysym(KeySym keysym) {
  Display* display = x11Display();
  if (display == nullptr) return 0;
  if (!scanned) scanForSpareKeycodes(display);
  if (pool.empty()) return 0;

  Borrowed* choice = &pool[0];
  for (Borrowed& entry : pool) {
    if (entry.keysym == keysym) {
      entry.usedAt = systemUptime();
      return entry.keycode;
    }
    if (entry.usedAt < choice->usedAt) choice = &entry;
  }
  if (choice->keysym != NoSymbol) {
    // Let clients catch up with the old binding before it changes.
    XFlush(display);
    sleepFor(kMinimumBindingAge - (systemUptime() - choice->usedAt));
  }
  bind(display, *choice, keysym);
  choice->usedAt = systemUptime();
  return choice->keycode;
}

void restoreBorrowedKeycodes() {
  Display* display = x11Display();
  if (display == nullptr) return;
  double youngest = 0;
  for (const Borrowed& entry : pool) {
    if (entry.keysym != NoSymbol && entry.usedAt > youngest) youngest = entry.usedAt;
  }
  if (youngest == 0) return;
  XFlush(display);
  sleepFor(kMinimumBindingAge - (systemUptime() - youngest));
  for (Borrowed& entry : pool) {
    if (entry.keysym == NoSymbol) continue;
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(display, entry.keycode, 2, none, 1);
    entry.keysym = NoSymbol;
  }
}

}  // namespace hidagent
