// X11: XTest input to the server that DISPLAY names.
#include "platform/x11/backend.h"

namespace hidagent {

const Backend x11Backend = {
    x11Connect,      x11Connected,  x11WatchConnection, x11CursorLocation,
    x11Post,         x11Flush,      x11Close,           x11DoubleClickInterval,
    x11CurrentGroup, x11AsciiGroup, x11SelectGroup,     x11CanType,
};

}  // namespace hidagent
