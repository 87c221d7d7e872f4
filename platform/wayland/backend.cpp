// Wayland: the virtual keyboard and virtual pointer of a compositor that
// offers both (wlroots-based ones: sway, Hyprland, river, labwc, Wayfire).
#include "platform/wayland/backend.h"

namespace hidagent {

const Backend waylandBackend = {
    .connect = waylandConnect,
    .connected = waylandConnected,
    .watchConnection = waylandWatchConnection,
    .cursorLocation = waylandCursorLocation,
    .post = waylandPost,
    .flush = waylandFlush,
    .close = waylandClose,
    .doubleClickInterval = waylandDoubleClickInterval,
    .currentGroup = waylandCurrentGroup,
    .asciiGroup = waylandAsciiGroup,
    .selectGroup = waylandSelectGroup,
    .sync = waylandSync,
    .canType = nullptr,  // text keymaps are made for any character
    .keyCharacters = waylandKeyCharacters,
};

}  // namespace hidagent
