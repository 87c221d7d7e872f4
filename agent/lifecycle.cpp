#include "agent/lifecycle.h"

#include <fcntl.h>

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

  if (!dryRun) {
    // Nothing is held yet, so there is nothing for finish() to release.
    if (!isProcessTrusted()) std::exit(kExitNoPermission);
    if (std::optional<Point> location = cursorLocation()) position = *location;
    watchPermission(permissionLost);
  }

  std::signal(SIGTERM, SIG_IGN);
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);

  terminate = makeSignalSource(SIGTERM, handleSignal);
  resumeSource(terminate);
  interrupt = makeSignalSource(SIGINT, handleSignal);
  resumeSource(interrupt);
  heartbeat = makeTimerSource(kFirstTick, kTickInterval, checkHeartbeat);
  resumeSource(heartbeat);
  source = makeReadSource(0, readInput);
  resumeSource(source);

  emit({{"ready", true}});
  runMainLoop();
}

void finish(int code) {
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
  if (wallClock() - lastHeartbeat > kHeartbeatTimeout) finish(kExitNoHeartbeat);
}

void handleSignal() { finish(kExitStopped); }

}  // namespace hidagent
