// Sending to and hearing from a compositor over one wl_display, shared by the
// Wayland backends. Each returns false once the connection is found lost.
#pragma once

#include <wayland-client.h>

namespace hidagent {

// Sends every queued request now, waiting while the compositor's socket is
// full, then handles the events that came meanwhile.
bool sendToCompositor(wl_display* display);

// Sends every queued request and waits until the compositor has handled
// them; also false when it did not answer in time.
bool settleWithCompositor(wl_display* display);

// Handles what the connection has to read, without blocking: a round trip
// since a wake-up may have read what was there.
bool dispatchFromCompositor(wl_display* display);

}  // namespace hidagent
