#include "platform/x11/xsettings.h"

namespace hidagent {

namespace {

enum SettingType : uint8_t { kInteger = 0, kString = 1, kColor = 2 };

size_t padded(size_t n) { return (n + 3) & ~size_t{3}; }

// A position in the property, read in the byte order its first byte names.
struct Reader {
  const unsigned char* data;
  size_t size;
  size_t offset;
  bool bigEndian;
  bool failed;
};

bool has(Reader& reader, size_t n) {
  if (reader.failed || reader.size - reader.offset < n) reader.failed = true;
  return !reader.failed;
}

uint32_t read(Reader& reader, size_t n) {
  if (!has(reader, n)) return 0;
  uint32_t value = 0;
  for (size_t i = 0; i < n; i++) {
    uint32_t byte = reader.data[reader.offset + i];
    value |= reader.bigEndian ? byte << (8 * (n - 1 - i)) : byte << (8 * i);
  }
  reader.offset += n;
  return value;
}

void skip(Reader& reader, size_t n) {
  if (has(reader, n)) reader.offset += n;
}

}  // namespace

std::optional<int32_t> findIntegerSetting(const unsigned char* data, size_t size,
                                          std::string_view name) {
  if (size < 12) return std::nullopt;
  Reader reader{data, size, 0, data[0] == 1, false};
  skip(reader, 4);  // byte order and padding
  read(reader, 4);  // serial
  uint32_t settings = read(reader, 4);
  for (uint32_t i = 0; i < settings && !reader.failed; i++) {
    auto type = static_cast<uint8_t>(read(reader, 1));
    skip(reader, 1);
    uint32_t nameLength = read(reader, 2);
    if (!has(reader, padded(nameLength))) break;
    std::string_view settingName(reinterpret_cast<const char*>(data + reader.offset), nameLength);
    skip(reader, padded(nameLength));
    read(reader, 4);  // last-change serial
    if (type == kInteger) {
      auto value = static_cast<int32_t>(read(reader, 4));
      if (!reader.failed && settingName == name) return value;
    } else if (type == kString) {
      skip(reader, padded(read(reader, 4)));
    } else if (type == kColor) {
      skip(reader, 8);
    } else {
      break;
    }
  }
  return std::nullopt;
}

}  // namespace hidagent
