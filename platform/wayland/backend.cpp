// Wayland: the virtual keyboard and virtual pointer of a compositor that
// offers both (wlroots-based ones: sway, Hyprland, river, labwc, Wayfire).
#include "platform/wayland/backend.h"

namespace hidagent {

const Backend waylandBackend = {
    waylandConnect,      waylandConnected,  waylandWatchConnection, waylandCursorLocation,
    waylandPost,         waylandFlush,      waylandClose,           waylandDoubleClickInterval,
    waylandCurrentGroup, waylandAsciiGroup, waylandSelectGroup,
};

}  // namespace hidagent
