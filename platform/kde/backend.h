// The KDE backend's operations, gathered into kdeBackend in backend.cpp.
#pragma once

#include <optional>

#include "platform/linux/backend.h"

namespace hidagent {

// connection.cpp
bool kdeConnect();
bool kdeConnected();
void kdeWatchConnection(void (*lost)());
void kdeClose();

// events.cpp
void kdePost(const Event& event);
bool kdeCanType(const Event& event);
// The end of a burst: what a text let go of is held again, the user's layout back.
void kdeFlush();
// Sends everything, waits for the compositor's round trip, and reports the outputs.
SyncReport kdeSync();
// Lets go of every key and button the agent holds, and puts the user's layout back.
void kdeReleaseHeld();

// layout.cpp
// What each key types in the user's layout KWin has selected.
std::optional<KeyCharacters> kdeKeyCharacters();

}  // namespace hidagent
