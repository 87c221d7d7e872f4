// The characters the keys type under the keyboard layout in force.
#pragma once

#include <cstddef>
#include <optional>

namespace hidagent {

// Virtual key codes run from 0 to this, less one.
constexpr size_t kKeyCodeCount = 128;

// For each virtual key code, the character its key types with no modifier and
// with Shift alone, under the layout in force now; 0 where it types none (a
// dead key, a function key, a code with no key).
struct KeyCharacters {
  char32_t plain[kKeyCodeCount];
  char32_t shifted[kKeyCodeCount];
};

// None when the system tells none.
std::optional<KeyCharacters> keyCharacters();

// The one character that `count` UTF-16 code units spell (a surrogate pair
// joined), as a layout service gives it; 0 when they spell none or several.
inline char32_t singleCharacter(const char16_t* units, int count) {
  auto high = [](char16_t u) { return u >= 0xD800 && u <= 0xDBFF; };
  auto low = [](char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; };
  if (count == 1 && !high(units[0]) && !low(units[0])) return units[0];
  if (count == 2 && high(units[0]) && low(units[1])) {
    return 0x10000 + ((char32_t{units[0]} - 0xD800) << 10) + (units[1] - 0xDC00);
  }
  return 0;
}

}  // namespace hidagent
