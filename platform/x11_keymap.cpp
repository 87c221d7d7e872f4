#include "platform/x11_keymap.h"

#include <X11/keysym.h>
#include <time.h>

#include <vector>

#include "platform/clock.h"
#include "platform/x11_display.h"

namespace hidagent {

namespace {

// Linux input codes by virtual key code (ANSI layout); 0 where the key has no counterpart.
// X keycodes are these plus 8.
// clang-format off
constexpr uint16_t kLinuxCodes[128] = {
    30,  31,  32,  33,  35,  34,  44,  45,   // 0 A, S, D, F, H, G, Z, X
    46,  47,  86,  48,  16,  17,  18,  19,   // 8 C, V, ISO section, B, Q, W, E, R
    21,  20,  2,   3,   4,   5,   7,   6,    // 16 Y, T, 1, 2, 3, 4, 6, 5
    13,  10,  8,   12,  9,   11,  27,  24,   // 24 =, 9, 7, -, 8, 0, ], O
    22,  26,  23,  25,  28,  38,  36,  40,   // 32 U, [, I, P, Return, L, J, '
    37,  39,  43,  51,  53,  49,  50,  52,   // 40 K, ;, \, ",", /, N, M, .
    15,  57,  41,  14,  0,   1,   126, 125,  // 48 Tab, Space, `, Backspace, -, Escape, right/left command
    42,  58,  56,  29,  54,  100, 97,  0,    // 56 shift, caps lock, option, control, right shift/option/control, fn
    187, 83,  0,   55,  0,   78,  0,   69,   // 64 F17, keypad ., -, *, -, +, -, clear
    115, 114, 113, 98,  96,  0,   74,  188,  // 72 volume up/down, mute, keypad /, enter, -, keypad -, F18
    189, 117, 82,  79,  80,  81,  75,  76,   // 80 F19, keypad =, 0, 1, 2, 3, 4, 5
    77,  71,  190, 72,  73,  124, 89,  95,   // 88 keypad 6, 7, F20, keypad 8, 9, JIS yen, underscore, keypad comma
    63,  64,  65,  61,  66,  67,  123, 87,   // 96 F5, F6, F7, F3, F8, F9, JIS eisu, F11
    122, 183, 186, 184, 0,   68,  127, 88,   // 104 JIS kana, F13, F16, F14, -, F10, menu, F12
    0,   185, 110, 102, 104, 111, 62,  107,  // 112 -, F15, help/insert, home, page up, forward delete, F4, end
    60,  109, 59,  105, 106, 108, 103, 0,    // 120 F2, page down, F1, left, right, down, up, -
};
// clang-format on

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
  if (code >= 128 || kLinuxCodes[code] == 0) return 0;
  return static_cast<KeyCode>(kLinuxCodes[code] + 8);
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
