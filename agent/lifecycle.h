// Start-up, the stop routine and the watchdog.
#pragma once

namespace hidagent {

// Exit statuses, the only ones the process ends with.
enum ExitStatus : int {
  kExitStopped = 0,       // SIGTERM, SIGINT, or end of input after a whole line
  kExitBadInput = 2,      // a read error, an over-long or malformed line, a bad command
  kExitNoPermission = 3,  // input may not be posted, or a text event could not be made
  kExitNoHeartbeat = 4,   // the controller is gone: more than 5 seconds without a heartbeat,
                          // or without reading the agent's output while records wait
};

// The entry point: sets up the state and the event sources, writes the ready
// record and runs the main loop. Never returns.
[[noreturn]] void start(int argc, char** argv);

// Lets go of all held input, restores the input source, and ends the process.
[[noreturn]] void finish(int code);

// The watchdog tick: the permission first, then the input that waits is read,
// then the age of the last heartbeat and of the output that waits; then what
// was read is carried out.
void checkHeartbeat();

// A heartbeat line has arrived on the input, or has been carried out: the
// controller's silence ends now.
void heartbeatArrived();

// More than half the heartbeat interval has passed without one: worth
// reading further ahead than usual to find the next.
bool heartbeatOverdue();

// SIGTERM and SIGINT: an orderly stop.
void handleSignal();

}  // namespace hidagent
