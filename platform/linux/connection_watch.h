// Watching a backend's connection to the display server or compositor, so
// that its loss is noticed between watchdog ticks and told once.
#pragma once

#include "platform/loop.h"

namespace hidagent {

struct ConnectionWatch {
  EventSource* source;  // reads the connection's descriptor; none until started
  void (*lost)();       // what the agent does once the connection is gone
  bool told;
};

// Starts watching `fd` with `dispatch` as its read handler, unless already
// watching. A watch that cannot be made is not fatal: posting works without
// it, and a lost connection is still noticed at the next watchdog tick.
void startWatch(ConnectionWatch& watch, int fd, Handler dispatch, void (*lost)());

// The connection is gone: stops watching it and tells the agent, once.
void tellLoss(ConnectionWatch& watch);

}  // namespace hidagent
