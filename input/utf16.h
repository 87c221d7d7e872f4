// UTF-8 to UTF-16, for measuring and typing text in UTF-16 code units.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace hidagent {

// Writes the UTF-16 code units of `text` to `out` and returns their number;
// none when `text` is not valid UTF-8 or needs more than `capacity` units.
std::optional<size_t> utf8ToUtf16(std::string_view text, char16_t* out, size_t capacity);

constexpr bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace hidagent
