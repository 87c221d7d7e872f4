// The names XKB knows layouts by ("de", variant "nodeadkeys"), from the
// descriptions a compositor reports them by ("German (no dead keys)").
#pragma once

#include <string>
#include <vector>

namespace hidagent {

// Fills `layouts` and `variants` (comma-separated, one entry per
// description) from the system's list of layouts; false when a description
// is not in it.
bool layoutNamesFor(const std::vector<std::string>& descriptions, std::string& layouts,
                    std::string& variants);

}  // namespace hidagent
