// The remote desktop session mutter offers on the session bus, with a screen
// cast session beside it that gives each monitor a stream for absolute motion.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/events.h"

namespace hidagent {

// A monitor as its stream sees it: where it lies in the compositor's logical
// layout, and how many stream units a logical pixel is.
struct StreamMonitor {
  std::string stream;  // the stream's object path
  ScreenBounds bounds;
  double scale;
};

// Opens the session bus, creates both sessions and a stream per monitor, and
// starts them; false when mutter's remote desktop is not there or refuses.
bool openSession();

// False once the bus or the session is found lost.
bool sessionLive();

// Calls `lost` as soon as the bus closes or mutter closes the session.
void watchSession(void (*lost)());

// Sends a call to the remote desktop session (a member of its interface, with
// sd-bus argument types) without waiting for its answer.
void notifySession(const char* member, const char* types, ...);

// Sends every call queued.
void flushSession();

// Sends every call and waits until mutter has answered each; false when the
// session was lost meanwhile.
bool settleSession();

// How long mutter has seen no input event, in seconds (whole milliseconds,
// rounded down); none when it cannot tell.
std::optional<double> sessionIdleTime();

// Whether a lock key's lock is on, as the session tells ("CapsLockState", "NumLockState").
bool sessionLockState(const char* property);

// The monitors, the primary one first.
const std::vector<StreamMonitor>& sessionMonitors();

// Stops the sessions and closes the bus; the last call.
void closeSession();

}  // namespace hidagent
