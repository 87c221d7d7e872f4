// Wayland: the virtual keyboard and virtual pointer of a compositor that
// offers both (wlroots-based ones: sway, Hyprland, river, labwc, Wayfire).
#include "platform/wayland/backend.h"

namespace hidagent {

const Backend waylandBackend = {
    .connect = waylandConnect,
    .connected = waylandConnected,
    .watchConnection = waylandWatchConnection,
    .cursorLocation = noCursorLocation,
    .post = waylandPost,
    .flush = waylandFlush,
    .close = waylandClose,
    .doubleClickInterval = noDoubleClickInterval,
    .currentGroup = onlyGroup,
    .asciiGroup = onlyGroup,
    .selectGroup = selectOnlyGroup,
    .sync = waylandSync,
    .canType = nullptr,  // text keymaps are made for any character
    .keyCharacters = waylandKeyCharacters,
};

}  // namespace hidagent
