// The X11 backend's operations, gathered into x11Backend in backend.cpp.
#pragma once

#include <optional>

#include "platform/linux/backend.h"

namespace hidagent {

// display.cpp
bool x11Connect();
bool x11Connected();
void x11WatchConnection(void (*lost)());
void x11Flush();

// events.cpp
std::optional<Point> x11CursorLocation();
void x11Post(const Event& event);
void x11Close();

// typing.cpp
bool x11CanType(const Event& event);

// sync.cpp
SyncReport x11Sync();

// characters.cpp
std::optional<KeyCharacters> x11KeyCharacters();

// double_click.cpp
std::optional<double> x11DoubleClickInterval();

// groups.cpp
std::optional<int> x11CurrentGroup();
std::optional<int> x11AsciiGroup();
bool x11SelectGroup(int group);

}  // namespace hidagent
