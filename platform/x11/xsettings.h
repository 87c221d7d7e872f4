// Reading the desktop's shared settings (the XSETTINGS property format).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace hidagent {

// The value of integer setting `name` in a settings property; none when it is
// absent, not an integer, or the data is malformed.
std::optional<int32_t> findIntegerSetting(const unsigned char* data, size_t size,
                                          std::string_view name);

}  // namespace hidagent
