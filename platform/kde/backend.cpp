// KDE Plasma on Wayland: KWin's fake input protocol, which takes keys at
// their evdev codes, buttons, scrolling and absolute motion over the layout.
#include "platform/kde/backend.h"

namespace hidagent {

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
