// The X11 backend's one connection to the display named by DISPLAY.
#pragma once

#include <X11/Xlib.h>

namespace hidagent {

// The open connection, or nullptr before connecting, when connecting failed,
// and for good once the connection was lost. Nothing is sent to a lost one.
Display* x11Display();

// Handles the events already read from the server: keymap change notices
// mark the keys they name to be read again; everything else is dropped.
void x11HandleEvents();

}  // namespace hidagent
