// A private GNOME compositor for a test: headless mutter with its own session
// bus and PipeWire daemon, all in one private folder that is their home and
// runtime directory.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "wayland_session.h"

namespace hidagent::testing {

struct GnomeSession {
  Compositor mutter;  // its pid, private folder, Wayland socket and session bus
  pid_t pipewire = -1;
  pid_t locale = -1;  // the locale service that gives mutter its layout
};

// Starts mutter with one virtual monitor of each size given ("1024x768"),
// laid out left to right, and the keyboard layouts given ("us", "us,de");
// its pid stays -1 when it did not come up with its remote desktop on the bus.
GnomeSession startMutter(const std::vector<std::string>& monitors = {"1024x768"},
                         const std::string& layout = "us");
void stopMutter(GnomeSession& session);

// The environment that points the agent at the session (and at nothing else).
std::vector<std::string> gnomeEnvironment(const GnomeSession& session);

}  // namespace hidagent::testing
