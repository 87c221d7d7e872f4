#include "input/utf16.h"

#include <cstdint>

namespace hidagent {

std::optional<size_t> utf8ToUtf16(std::string_view text, char16_t* out, size_t capacity) {
  size_t count = 0;
  size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    uint32_t point;
    size_t length;
    uint32_t least;  // the smallest code point this length may encode
    if (lead < 0x80) {
      point = lead, length = 1, least = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      point = lead & 0x1F, length = 2, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      point = lead & 0x0F, length = 3, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      point = lead & 0x07, length = 4, least = 0x10000;
    } else {
      return std::nullopt;
    }
    if (text.size() - i < length) return std::nullopt;
    for (size_t k = 1; k < length; k++) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      point = (point << 6) | (next & 0x3F);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return std::nullopt;
    }
    i += length;

    if (point < 0x10000) {
      if (count + 1 > capacity) return std::nullopt;
      out[count++] = static_cast<char16_t>(point);
    } else {
      if (count + 2 > capacity) return std::nullopt;
      point -= 0x10000;
      out[count++] = static_cast<char16_t>(0xD800 + (point >> 10));
      out[count++] = static_cast<char16_t>(0xDC00 + (point & 0x3FF));
    }
  }
  return count;
}

}  // namespace hidagent
