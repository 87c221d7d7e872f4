// The Wayland backend's operations, gathered into waylandBackend in backend.cpp.
#pragma once

#include <optional>

#include "platform/linux/backend.h"

namespace hidagent {

// connection.cpp
bool waylandConnect();
bool waylandConnected();
void waylandWatchConnection(void (*lost)());
void waylandFlush();
void waylandClose();

// characters.cpp
std::optional<KeyCharacters> waylandKeyCharacters();

// events.cpp
// Sends everything, waits for the compositor's round trip, and reports the outputs.
SyncReport waylandSync();
void waylandPost(const Event& event);
// Lets go of every key and button the virtual devices still hold.
void waylandReleaseHeld();

}  // namespace hidagent
