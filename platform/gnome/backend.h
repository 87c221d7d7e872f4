// The GNOME backend's operations, gathered into gnomeBackend in backend.cpp.
#pragma once

#include <optional>

#include "platform/linux/backend.h"

namespace hidagent {

// events.cpp
bool gnomeConnect();
bool gnomeConnected();
void gnomeWatchConnection(void (*lost)());
void gnomePost(const Event& event);
void gnomeFlush();
SyncReport gnomeSync();
bool gnomeCanType(const Event& event);
void gnomeClose();

}  // namespace hidagent
