// sway's IPC, where SWAYSOCK names it: what the Wayland protocol tells a
// client without focus nothing of, the layouts and group of the user's
// keyboard, and when sway gives keyboards new keymaps from its input configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hidagent {

// Connects and asks for sway's input events; false where no sway answers.
bool swayConnect();

// Asks sway for the keyboards again, taking the input events since the last
// time; true when one of them gave a keyboard a new keymap.
bool swayRefresh();

// The active group of the user's keyboard as sway last reported it: a
// physical keyboard's where there is one, else that of the virtual keyboard
// with the most layouts; none without sway.
std::optional<uint32_t> swayGroup();

// The layouts, by their descriptions ("German"), of the user's keyboard as
// sway last reported them: a physical keyboard's, else those of the virtual
// keyboard made last (at start-up, the agent's own as sway configured it).
std::vector<std::string> swayLayouts();

void swayClose();

}  // namespace hidagent
