// GNOME on Wayland: mutter's remote desktop session on the session bus, which
// posts keys, buttons, scrolling and absolute motion as devices of the seat.
#include "platform/gnome/backend.h"

#include "platform/gnome/keyboard.h"

namespace hidagent {

namespace {

// GNOME's own default; the user's setting lives in its settings database,
// which the agent does not read.
std::optional<double> gnomeDoubleClickInterval() { return 0.4; }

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
    .currentGroup = onlyGroup,
    .asciiGroup = onlyGroup,
    .selectGroup = selectOnlyGroup,
    .sync = gnomeSync,
    .canType = gnomeCanType,
    .keyCharacters = seatKeyCharacters,
};

}  // namespace hidagent
