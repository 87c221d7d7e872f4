#include "input/layout.h"

#include <string_view>

#include "agent/records.h"
#include "agent/state.h"
#include "platform/key_characters.h"

namespace hidagent {

namespace {

// What dry run reports, since it asks no system: a US keyboard, codes 0 to 50
// (the letters, digits and punctuation; \x01 where the key types nothing
// printable) and the keypad with Num Lock on.
constexpr std::u32string_view kUsPlain =
    U"asdfhgzxcv\x01"
    U"bqweryt123465=97-80]ou[ip\x01lj'k;\\,/nm.\x01 `";
constexpr std::u32string_view kUsShifted =
    U"ASDFHGZXCV\x01"
    U"BQWERYT!@#$^%+(&_*)}OU{IP\x01LJ\"K:|<?NM>\x01 ~";
constexpr struct {
  uint16_t code;
  char32_t character;
} kUsKeypad[] = {{65, '.'}, {67, '*'}, {69, '+'}, {75, '/'}, {78, '-'}, {81, '='},
                 {82, '0'}, {83, '1'}, {84, '2'}, {85, '3'}, {86, '4'}, {87, '5'},
                 {88, '6'}, {89, '7'}, {91, '8'}, {92, '9'}};

KeyCharacters usCharacters() {
  KeyCharacters us{};
  for (size_t code = 0; code < kUsPlain.size(); code++) {
    us.plain[code] = kUsPlain[code];
    us.shifted[code] = kUsShifted[code];
  }
  for (const auto& key : kUsKeypad) us.plain[key.code] = us.shifted[key.code] = key.character;
  return us;
}

// Only printable characters are told: control characters (Return, Tab,
// Escape, Backspace) and code points beyond Unicode are no character.
bool printable(char32_t c) {
  return c >= 0x20 && !(c >= 0x7F && c <= 0x9F) && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

// The character as UTF-8 into `out` (room for 4 bytes); its length, 0 when it is none.
size_t utf8(char32_t c, char* out) {
  if (!printable(c)) return 0;
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// One level's characters as strings, backed by `bytes`.
void toStrings(const char32_t* characters, char (&bytes)[kKeyCodeCount][4],
               std::string_view (&strings)[kKeyCodeCount]) {
  for (size_t code = 0; code < kKeyCodeCount; code++) {
    strings[code] = std::string_view(bytes[code], utf8(characters[code], bytes[code]));
  }
}

}  // namespace

void handleLayout(const Command&) {
  std::optional<KeyCharacters> characters = dryRun ? usCharacters() : keyCharacters();
  if (!characters) {
    emit({{"type", "layout"}});
    return;
  }
  char plainBytes[kKeyCodeCount][4], shiftedBytes[kKeyCodeCount][4];
  std::string_view plain[kKeyCodeCount], shifted[kKeyCodeCount];
  toStrings(characters->plain, plainBytes, plain);
  toStrings(characters->shifted, shiftedBytes, shifted);
  emit({{"type", "layout"}, {"plain", RecordStrings(plain)}, {"shift", RecordStrings(shifted)}});
}

}  // namespace hidagent
