#include "platform/x11/xsettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hidagent {
namespace {

// Builds a settings property in either byte order.
struct PropertyBuilder {
  bool bigEndian;
  std::vector<unsigned char> bytes;
};

void put(PropertyBuilder& b, uint32_t value, size_t n) {
  for (size_t i = 0; i < n; i++) {
    size_t shift = b.bigEndian ? 8 * (n - 1 - i) : 8 * i;
    b.bytes.push_back(static_cast<unsigned char>(value >> shift));
  }
}

void putPadded(PropertyBuilder& b, const std::string& text) {
  b.bytes.insert(b.bytes.end(), text.begin(), text.end());
  while (b.bytes.size() % 4) b.bytes.push_back(0);
}

void header(PropertyBuilder& b, uint32_t count) {
  put(b, b.bigEndian ? 1 : 0, 1);
  put(b, 0, 3);
  put(b, 7, 4);  // serial
  put(b, count, 4);
}

void setting(PropertyBuilder& b, uint8_t type, const std::string& name) {
  put(b, type, 1);
  put(b, 0, 1);
  put(b, static_cast<uint32_t>(name.size()), 2);
  putPadded(b, name);
  put(b, 0, 4);  // last change
}

std::vector<unsigned char> sample(bool bigEndian) {
  PropertyBuilder b{bigEndian, {}};
  header(b, 3);
  setting(b, 1, "Net/ThemeName");
  put(b, 7, 4);
  putPadded(b, "Adwaita");
  setting(b, 2, "Gtk/Color");
  put(b, 0, 4), put(b, 0, 4);
  setting(b, 0, "Net/DoubleClickTime");
  put(b, 250, 4);
  return b.bytes;
}

TEST(XSettingsTest, FindsTheIntegerInEitherByteOrder) {
  for (bool bigEndian : {false, true}) {
    std::vector<unsigned char> data = sample(bigEndian);
    EXPECT_EQ(findIntegerSetting(data.data(), data.size(), "Net/DoubleClickTime"), 250)
        << bigEndian;
    EXPECT_EQ(findIntegerSetting(data.data(), data.size(), "Net/ThemeName"), std::nullopt);
    EXPECT_EQ(findIntegerSetting(data.data(), data.size(), "Net/Other"), std::nullopt);
  }
}

TEST(XSettingsTest, TruncatedDataFindsNothing) {
  std::vector<unsigned char> data = sample(false);
  for (size_t size = 0; size < data.size(); size++) {
    EXPECT_EQ(findIntegerSetting(data.data(), size, "Net/DoubleClickTime"), std::nullopt) << size;
  }
}

}  // namespace
}  // namespace hidagent
