// Text outside the user's layout: a temporary layout of the agent's own,
// added to KWin's keyboard configuration (kxkbrc) for as long as such text
// is typed, and the user's configuration put back after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "platform/kde/keymap.h"

namespace hidagent {

// Puts in force a layout that types each of `points` on a key none of
// `avoid` holds, and fills `strokes` with them; false, with nothing typed or
// left changed, when KWin cannot be made to use one.
bool useTemporaryLayout(const uint32_t* points, size_t count, const std::set<uint32_t>& avoid,
                        std::vector<KdeStroke>& strokes);
bool usingTemporaryLayout();

// Puts the user's keyboard configuration and layout back, when the agent changed them.
void restoreUserLayout();

// The user's layout KWin has selected (the one put back, while the agent's
// is in force), by its index in the configuration; none when its keyboard
// service does not answer.
std::optional<uint32_t> selectedLayout();

}  // namespace hidagent
