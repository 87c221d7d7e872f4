#include "platform/windows/backend.h"

namespace hidagent {

namespace {

// Scan codes by virtual key code (ANSI layout), 0xE000 marking an extended key;
// 0 where the key has no counterpart. The JIS eisu and kana keys beside the
// space bar sit where a PC's Japanese keyboard has its no-convert and convert keys.
// Print Screen (108), Scroll Lock (112) and Pause (127), which Mac keyboards
// lack, take codes the Mac's own table leaves free. Pause is the one key
// without a scan code of its own (it sends the E1-prefixed Control and Num
// Lock's): 0xE11D stands for it, and it is posted by its virtual key.
// clang-format off
constexpr uint16_t kScanCodes[128] = {
    0x001E, 0x001F, 0x0020, 0x0021, 0x0023, 0x0022, 0x002C, 0x002D,  // 0 A, S, D, F, H, G, Z, X
    0x002E, 0x002F, 0x0056, 0x0030, 0x0010, 0x0011, 0x0012, 0x0013,  // 8 C, V, ISO section, B, Q, W, E, R
    0x0015, 0x0014, 0x0002, 0x0003, 0x0004, 0x0005, 0x0007, 0x0006,  // 16 Y, T, 1, 2, 3, 4, 6, 5
    0x000D, 0x000A, 0x0008, 0x000C, 0x0009, 0x000B, 0x001B, 0x0018,  // 24 =, 9, 7, -, 8, 0, ], O
    0x0016, 0x001A, 0x0017, 0x0019, 0x001C, 0x0026, 0x0024, 0x0028,  // 32 U, [, I, P, Return, L, J, '
    0x0025, 0x0027, 0x002B, 0x0033, 0x0035, 0x0031, 0x0032, 0x0034,  // 40 K, ;, \, ",", /, N, M, .
    0x000F, 0x0039, 0x0029, 0x000E, 0x0000, 0x0001, 0xE05C, 0xE05B,  // 48 Tab, Space, `, Backspace, -, Escape, right/left command
    0x002A, 0x003A, 0x0038, 0x001D, 0x0036, 0xE038, 0xE01D, 0x0000,  // 56 shift, caps lock, option, control, right shift/option/control, fn
    0x0068, 0x0053, 0x0000, 0x0037, 0x0000, 0x004E, 0x0000, 0xE045,  // 64 F17, keypad ., -, *, -, +, -, clear
    0xE030, 0xE02E, 0xE020, 0xE035, 0xE01C, 0x0000, 0x004A, 0x0069,  // 72 volume up/down, mute, keypad /, enter, -, keypad -, F18
    0x006A, 0x0059, 0x0052, 0x004F, 0x0050, 0x0051, 0x004B, 0x004C,  // 80 F19, keypad =, 0, 1, 2, 3, 4, 5
    0x004D, 0x0047, 0x006B, 0x0048, 0x0049, 0x007D, 0x0073, 0x007E,  // 88 keypad 6, 7, F20, keypad 8, 9, JIS yen, underscore, keypad comma
    0x003F, 0x0040, 0x0041, 0x003D, 0x0042, 0x0043, 0x007B, 0x0057,  // 96 F5, F6, F7, F3, F8, F9, JIS eisu, F11
    0x0079, 0x0064, 0x0067, 0x0065, 0xE037, 0x0044, 0xE05D, 0x0058,  // 104 JIS kana, F13, F16, F14, print screen, F10, menu, F12
    0x0046, 0x0066, 0xE052, 0xE047, 0xE049, 0xE053, 0x003E, 0xE04F,  // 112 scroll lock, F15, help/insert, home, page up, forward delete, F4, end
    0x003C, 0xE051, 0x003B, 0xE04B, 0xE04D, 0xE050, 0xE048, 0xE11D,  // 120 F2, page down, F1, left, right, down, up, pause
};
// clang-format on

}  // namespace

uint16_t scanCode(uint16_t code) { return code < 128 ? kScanCodes[code] : 0; }

}  // namespace hidagent
