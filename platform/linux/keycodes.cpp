#include <linux/input-event-codes.h>

#include "platform/linux/backend.h"

namespace hidagent {

namespace {

// Linux input codes by virtual key code (ANSI layout); 0 where the key has no counterpart.
// Print Screen (108), Scroll Lock (112) and Pause (127), which Mac keyboards
// lack, take codes the Mac's own table leaves free; 110 is the PC's Menu key.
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
    122, 183, 186, 184, 99,  68,  127, 88,   // 104 JIS kana, F13, F16, F14, print screen, F10, menu, F12
    70,  185, 110, 102, 104, 111, 62,  107,  // 112 scroll lock, F15, help/insert, home, page up, forward delete, F4, end
    60,  109, 59,  105, 106, 108, 103, 119,  // 120 F2, page down, F1, left, right, down, up, pause
};
// clang-format on

}  // namespace

uint16_t linuxKeyCode(uint16_t code) { return code < 128 ? kLinuxCodes[code] : 0; }

uint32_t evdevButton(uint32_t button) {
  return button == 1 ? BTN_RIGHT : button == 2 ? BTN_MIDDLE : BTN_LEFT;
}

}  // namespace hidagent
