// Start-up, the stop routine and the watchdog.
#pragma once

namespace hidagent {

// Exit statuses, the only ones the process ends with.
enum ExitStatus : int {
  kExitStopped = 0,       // SIGTERM, SIGINT, or end of input after a whole line
  kExitBadInput = 2,      // a read error, an over-long or malformed line, a bad command
  kExitNoPermission = 3,  // input may not be posted, or a text event could not be made
  kExitNoHeartbeat = 4,   // more than 5 seconds without a heartbeat
};

// The entry point: sets up the state and the event sources, writes the ready
// record and runs the main loop. Never returns.
[[noreturn]] void start(int argc, char** argv);

// Lets go of all held input, restores the input source, and ends the process.
[[noreturn]] void finish(int code);

// The watchdog tick: the permission first, then the age of the last heartbeat.
void checkHeartbeat();

// A heartbeat line has arrived on the input: the controller's silence ends now.
void heartbeatArrived();

// The input has ended (or failed): no heartbeat can come any more, so silence
// no longer counts, and what was read is carried out before the stop.
void inputEnded();

// SIGTERM and SIGINT: an orderly stop.
void handleSignal();

}  // namespace hidagent
