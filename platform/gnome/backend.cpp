// GNOME on Wayland: mutter's remote desktop session on the session bus, which
// posts keys, buttons, scrolling and absolute motion as devices of the seat.
#include "platform/gnome/backend.h"

#include "platform/gnome/keyboard.h"

namespace hidagent {

namespace {

// Wayland tells clients no cursor location, so the position starts at (0, 0).
std::optional<Point> noCursorLocation() { return std::nullopt; }

// GNOME's own default; the user's setting lives in its settings database,
// which the agent does not read.
std::optional<double> gnomeDoubleClickInterval() { return 0.4; }

// The session types through one keymap, a plain keyboard layout.
std::optional<int> firstGroup() { return 0; }
bool selectFirstGroup(int group) { return group == 0; }

}  // namespace

const Backend gnomeBackend = {
    .connect = gnomeConnect,
    .connected = gnomeConnected,
    .watchConnection = gnomeWatchConnection,
    .cursorLocation = noCursorLocation,
    .post = gnomePost,
    .flush = gnomeFlush,
    .close = gnomeClose,
    .doubleClickInterval = gnomeDoubleClickInterval,
    .currentGroup = firstGroup,
    .asciiGroup = firstGroup,
    .selectGroup = selectFirstGroup,
    .sync = gnomeSync,
    .canType = gnomeCanType,
    .keyCharacters = seatKeyCharacters,
};

}  // namespace hidagent
