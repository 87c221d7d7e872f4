// The Wayland backend's one connection to the compositor that WAYLAND_DISPLAY
// names, and the virtual devices made on it.
#pragma once

#include <wayland-client.h>

#include <cstdint>

#include "virtual-keyboard-client.h"
#include "virtual-pointer-client.h"

namespace hidagent {

struct WaylandDevices {
  wl_display* display;
  zwp_virtual_keyboard_v1* keyboard;      // keys, under the user's layout
  zwp_virtual_keyboard_v1* textKeyboard;  // text, under keymaps made for it
  zwlr_virtual_pointer_v1* pointer;
};

// The open connection and its devices, or nullptr before connecting, when
// connecting failed, and for good once the connection was lost.
const WaylandDevices* waylandDevices();

// The time stamp of an event: milliseconds on the monotonic clock.
uint32_t waylandTime();

// Sends the queued requests when enough have gathered to risk filling the
// client library's buffer, which would end the connection.
void waylandSendSoon();

// Sends every queued request now, waiting while the compositor's socket is full.
void waylandSendNow();

// Sends every queued request and waits until the compositor has handled them;
// false when the connection was lost or the compositor did not answer in time.
bool waylandSettle();

}  // namespace hidagent
