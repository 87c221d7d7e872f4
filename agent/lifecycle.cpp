#include "agent/lifecycle.h"

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "agent/commands.h"
#include "agent/records.h"
#include "agent/state.h"
#include "input/input_source.h"
#include "input/release.h"
#include "platform/access.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/loop.h"
#include "platform/process.h"

namespace hidagent {

#ifdef HIDAGENT_SURVIVABLE_FINISH
// Built into a test harness: every stop hands control back to it instead of ending the process.
[[noreturn]] void harnessStop(int code);
#endif

namespace {

constexpr double kHeartbeatTimeout = 5.0;  // seconds without a heartbeat before stopping
constexpr double kFirstTick = 5.0;
constexpr double kTickInterval = 1.0;
// How long after its tick a missed heartbeat's stop is bound even when the
// agent is blocked and cannot take the tick itself.
constexpr double kTickLateness = 0.1;
// How long a stop waits for a controller that reads slowly to take the last
// records; well within the stop's bound.
constexpr double kOutputDrainLimit = 0.5;

void permissionLost() { finish(kExitNoPermission); }

// The system can no longer wait for the sources: the agent can no longer be
// driven or watched, so it stops as when it cannot post.
void cannotWait() { finish(kExitNoPermission); }

// Starts a made source; false when it could not be made or watched.
bool started(EventSource* source) { return source != nullptr && resumeSource(source); }

// The first tick that finds the last heartbeat more than kHeartbeatTimeout old.
double silenceDueAt() {
  double expires = lastHeartbeat + kHeartbeatTimeout;
  if (expires < firstTick) return firstTick;
  return firstTick + (std::floor((expires - firstTick) / kTickInterval) + 1) * kTickInterval;
}

// Keeps the watchdog's stop due at that tick even while the agent is blocked in a call.
void boundSilence() {
  boundStopIn(silenceDueAt() + kTickLateness - heartbeatClock(), kExitNoHeartbeat);
}

}  // namespace

void start(int argc, char** argv) {
  prepareStandardStreams();
  bool dryRunArgument = false;
  for (int i = 0; i < argc; i++) {
    if (std::strcmp(argv[i], "--dry-run") == 0) dryRunArgument = true;
  }
  resetState(dryRunArgument);

  // The signal sources come first: a SIGTERM or SIGINT that arrives while the
  // agent connects to the system is taken as soon as the loop runs, and bounds
  // the stop from its arrival, even when connecting hangs.
  terminate = makeSignalSource(SIGTERM, handleSignal);
  interrupt = makeSignalSource(SIGINT, handleSignal);

  // Nothing is held before the loop runs, so these failures end the process at once.
  if (!dryRun) {
    if (!isProcessTrusted()) std::exit(kExitNoPermission);
    if (std::optional<Point> location = cursorLocation()) position = *location;
    watchPermission(permissionLost);
  }
  heartbeat = makeTimerSource(kFirstTick, kTickInterval, checkHeartbeat);
  firstTick = heartbeatClock() + kFirstTick;
  source = makeReadSource(0, readInput);
  writable = makeWriteSource(1, flushOutput);
  // An agent without all these sources could neither be stopped nor watched.
  if (!started(terminate) || !started(interrupt) || !started(heartbeat) || !started(source) ||
      writable == nullptr) {
    std::exit(kExitNoPermission);
  }
  boundSilence();

  emit({{"ready", true}});
  runMainLoop(cannotWait);
}

void finish(int code) {
  // A stop is not interrupted by another: no source is taken from here on,
  // also while the backend pauses during the releases.
  stopping = true;
  for (EventSource* s : {terminate, interrupt, heartbeat, source, writable}) {
    if (s != nullptr) cancelSource(s);
  }
#ifndef HIDAGENT_SURVIVABLE_FINISH
  boundStop(code);
#endif
  releaseAll();
  restoreInputSource();
  closeEvents();
  // What waits for the controller goes out while it still reads, within the stop's bound.
  drainOutput(kOutputDrainLimit);
#ifdef HIDAGENT_SURVIVABLE_FINISH
  harnessStop(code);
#else
  std::exit(code);
#endif
}

void checkHeartbeat() {
  if (!dryRun && !isProcessTrusted()) finish(kExitNoPermission);
  // A heartbeat that has reached the input counts, even when the tick came first.
  readWaitingInput();
  if (heartbeatClock() - lastHeartbeat > kHeartbeatTimeout ||
      outputStalledFor() > kHeartbeatTimeout) {
    finish(kExitNoHeartbeat);
  }
  carryOutRead();
}

void heartbeatArrived() {
  lastHeartbeat = heartbeatClock();
  boundSilence();
}

bool heartbeatOverdue() { return heartbeatClock() - lastHeartbeat > kHeartbeatTimeout / 2; }

void handleSignal() { finish(kExitStopped); }

}  // namespace hidagent
