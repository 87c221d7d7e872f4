// The pace of floods. A compositor passes events on to the focused client at
// once and cuts the client off when its buffer overflows, so a client slower
// than the agent would be lost. Bursts pass at full speed; a longer flood is
// held to a rate that ordinary clients keep up with.
#pragma once

namespace hidagent {

// Waits, when needed, until the client can be sent `events` more without
// exceeding the rate; `send` sends what is queued before any wait.
void paceClientEvents(double events, void (*send)());

}  // namespace hidagent
