// KDE Plasma on Wayland: KWin's fake input protocol, which takes keys at
// their evdev codes, buttons, scrolling and absolute motion over the layout.
#include "platform/kde/backend.h"

namespace hidagent {

namespace {

// KWin tells clients no cursor location, so the position starts at (0, 0).
std::optional<Point> noCursorLocation() { return std::nullopt; }

// No setting to read: the default interval applies.
std::optional<double> noDoubleClickInterval() { return std::nullopt; }

// Text is typed in whatever layout is in force, so the agent never switches one.
std::optional<int> onlyGroup() { return 0; }
bool selectOnlyGroup(int group) { return group == 0; }

}  // namespace

const Backend kdeBackend = {
    .connect = kdeConnect,
    .connected = kdeConnected,
    .watchConnection = kdeWatchConnection,
    .cursorLocation = noCursorLocation,
    .post = kdePost,
    .flush = kdeFlush,
    .close = kdeClose,
    .doubleClickInterval = noDoubleClickInterval,
    .currentGroup = onlyGroup,
    .asciiGroup = onlyGroup,
    .selectGroup = selectOnlyGroup,
    .sync = kdeSync,
    .canType = kdeCanType,
    .keyCharacters = kdeKeyCharacters,
};

}  // namespace hidagent
