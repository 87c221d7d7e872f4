#include "agent/lifecycle.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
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

namespace hidagent {

#ifdef HIDAGENT_SURVIVABLE_FINISH
// Built into a test harness: every stop hands control back to it instead of ending the process.
[[noreturn]] void harnessStop(int code);
#endif

namespace {

constexpr double kHeartbeatTimeout = 5.0;  // seconds without a heartbeat before stopping
constexpr double kFirstTick = 5.0;
constexpr double kTickInterval = 1.0;

void permissionLost() { finish(kExitNoPermission); }

// Starts a made source; false when it could not be made or watched.
bool started(EventSource* source) { return source != nullptr && resumeSource(source); }

#ifndef HIDAGENT_SURVIVABLE_FINISH
constexpr time_t kStopLimit = 1;       // seconds a stop may wait on the system
constexpr time_t kHandOverLimit = 60;  // seconds the rest of a stop may wait after that

volatile sig_atomic_t stopStatus;
volatile sig_atomic_t handedOver;

// The stop's time is up: the process ends with the stop's status, while a
// child goes on with the rest of the stop. The child keeps the connection to
// the display server open until the server has taken what was sent (the
// releases come first), because a server drops a closed client's unread
// requests. It lets go of the standard descriptors, so the controller sees
// the agent's output end with its exit.
void endStop(int) {
  if (handedOver || fork() != 0) _exit(stopStatus);
  handedOver = 1;
  for (int fd = 0; fd <= 2; fd++) close(fd);
  itimerval limit{{0, 0}, {kHandOverLimit, 0}};
  setitimer(ITIMER_REAL, &limit, nullptr);
}

// A stop that waits on a frozen display server must still end in time.
void limitStop(int code) {
  stopStatus = code;
  struct sigaction action {};
  action.sa_handler = endStop;
  sigaction(SIGALRM, &action, nullptr);
  itimerval limit{{0, 0}, {kStopLimit, 0}};
  setitimer(ITIMER_REAL, &limit, nullptr);
}
#endif

// A standard descriptor that was closed is given /dev/null, before anything
// else can open a descriptor that takes its number: the agent would otherwise
// read its own signal descriptor as input, or write records into the X connection.
void reserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
      open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
}

}  // namespace

void start(int argc, char** argv) {
  reserveStandardDescriptors();
  bool dryRunArgument = false;
  for (int i = 0; i < argc; i++) {
    if (std::strcmp(argv[i], "--dry-run") == 0) dryRunArgument = true;
  }
  resetState(dryRunArgument);

  // The signal sources come first: a SIGTERM or SIGINT that arrives while the
  // agent connects to the system is taken as soon as the loop runs.
  terminate = makeSignalSource(SIGTERM, handleSignal);
  interrupt = makeSignalSource(SIGINT, handleSignal);
  std::signal(SIGPIPE, SIG_IGN);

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

  emit({{"ready", true}});
  runMainLoop();
}

void finish(int code) {
  // A stop is not interrupted by another: no signal is taken from here on.
  if (terminate != nullptr) cancelSource(terminate);
  if (interrupt != nullptr) cancelSource(interrupt);
#ifndef HIDAGENT_SURVIVABLE_FINISH
  if (!dryRun) limitStop(code);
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
  if (heartbeatClock() - lastHeartbeat > kHeartbeatTimeout) finish(kExitNoHeartbeat);
}

void handleSignal() { finish(kExitStopped); }

}  // namespace hidagent
