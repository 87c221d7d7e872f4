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

}  // namespace hidagent
