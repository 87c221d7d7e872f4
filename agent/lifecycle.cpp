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
// The watchdog's stop is due at the first tick more than kHeartbeatTimeout
// after the last heartbeat, which comes within kTickInterval of it. A bound
// armed this long after the timeout runs out no earlier than the tick's own
// stop would, and no later than kStopBound after the latest tick.
constexpr double kDueAfterTimeout = kTickInterval / 2;

void permissionLost() { finish(kExitNoPermission); }

// Starts a made source; false when it could not be made or watched.
bool started(EventSource* source) { return source != nullptr && resumeSource(source); }

// Keeps the watchdog's deadline even while the agent is blocked in a call.
void boundSilence() {
  boundStopIn(lastHeartbeat + kHeartbeatTimeout + kDueAfterTimeout - heartbeatClock(),
              kExitNoHeartbeat);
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
  source = makeReadSource(0, readInput);
  // An agent without all four sources could neither be stopped nor watched.
  if (!started(terminate) || !started(interrupt) || !started(heartbeat) || !started(source)) {
    std::exit(kExitNoPermission);
  }
  boundSilence();

  emit({{"ready", true}});
  runMainLoop();
}

void finish(int code) {
  // A stop is not interrupted by another: no source is taken from here on,
  // also while the backend pauses during the releases.
  for (EventSource* s : {terminate, interrupt, heartbeat, source}) {
    if (s != nullptr) cancelSource(s);
  }
#ifndef HIDAGENT_SURVIVABLE_FINISH
  boundStop(code);
#endif
  releaseAll();
  restoreInputSource();
  closeEvents();
#ifdef HIDAGENT_SURVIVABLE_FINISH
  harnessStop(code);
#else
  std::exit(code);
#endif
}

void checkHeartbeat() {
  if (!dryRun && !isProcessTrusted()) finish(kExitNoPermission);
  if (!buffer.ended && heartbeatClock() - lastHeartbeat > kHeartbeatTimeout) {
    finish(kExitNoHeartbeat);
  }
}

void heartbeatArrived() {
  lastHeartbeat = heartbeatClock();
  boundSilence();
}

void inputEnded() { boundStopIn(INFINITY, kExitNoHeartbeat); }

void handleSignal() { finish(kExitStopped); }

}  // namespace hidagent
