// The KDE backend's one connection to KWin, which WAYLAND_DISPLAY names, and
// the fake input device on it.
#pragma once

#include <wayland-client.h>

#include "fake-input-client.h"

namespace hidagent {

// The open connection's fake input device, or nullptr before connecting,
// when connecting failed, and for good once the connection was lost.
org_kde_kwin_fake_input* kdeFakeInput();

// Sends the queued requests when enough have gathered to risk filling the
// client library's buffer, which would end the connection.
void kdeSendSoon();
void kdeSendNow();

// Sends every queued request and waits until KWin has handled them; false
// when the connection was lost or KWin did not answer in time.
bool kdeSettle();

}  // namespace hidagent
