// X11: XTest input to the server that DISPLAY names.
#include "platform/x11/backend.h"

namespace hidagent {

const Backend x11Backend = {
    .connect = x11Connect,
    .connected = x11Connected,
    .watchConnection = x11WatchConnection,
    .cursorLocation = x11CursorLocation,
    .post = x11Post,
    .flush = x11Flush,
    .close = x11Close,
    .doubleClickInterval = x11DoubleClickInterval,
    .currentGroup = x11CurrentGroup,
    .asciiGroup = x11AsciiGroup,
    .selectGroup = x11SelectGroup,
    .sync = x11Sync,
    .canType = x11CanType,
    .keyCharacters = x11KeyCharacters,
};

}  // namespace hidagent
