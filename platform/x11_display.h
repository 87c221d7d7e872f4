// The X11 backend's one connection to the display named by DISPLAY.
#pragma once

#include <X11/Xlib.h>

namespace hidagent {

// The open connection, or nullptr before connecting, when connecting failed,
// and for good once the connection was lost. Nothing is sent to a lost one.
Display* x11Display();

// Connects on first use; true when the display opened and offers XTest.
bool x11Connect();

// Sends every queued request to the server and discards the events that
// arrived meanwhile (the agent selects none, but keymap changes are announced to all).
void x11Flush();

}  // namespace hidagent
