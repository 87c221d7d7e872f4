#include "input/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace hidagent {
namespace {

TEST(Utf16Test, ConvertsValidUtf8) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"abc", u"abc"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"\xC3\xA9", u"\u00e9"},
      {"\xE2\x82\xAC", u"\u20ac"},
      {"\xEF\xBF\xBF", u"\uffff"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const auto& c : cases) {
    char16_t out[8];
    std::optional<size_t> n = utf8ToUtf16(c.utf8, out, 8);
    ASSERT_TRUE(n.has_value()) << c.utf8;
    EXPECT_EQ(std::u16string(out, *n), c.utf16) << c.utf8;
  }
}

TEST(Utf16Test, RefusesInvalidUtf8) {
  for (const char* bad : {"\x80", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                          "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "a\xC3("}) {
    char16_t out[8];
    EXPECT_FALSE(utf8ToUtf16(bad, out, 8).has_value()) << bad;
  }
}

TEST(Utf16Test, RefusesMoreUnitsThanFit) {
  char16_t out[2];
  EXPECT_EQ(utf8ToUtf16("ab", out, 2), 2u);
  EXPECT_FALSE(utf8ToUtf16("abc", out, 2).has_value());
  EXPECT_FALSE(utf8ToUtf16("a\xF0\x9F\x98\x80", out, 2).has_value());
}

}  // namespace
}  // namespace hidagent
