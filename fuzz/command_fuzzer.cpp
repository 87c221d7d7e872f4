// Feeds arbitrary bytes to the agent as its standard input, through the real
// framing, decoding, dispatch and state machines, and checks after every stop
// that the status is one bad input may give and that nothing is left held.
// The first byte chooses dry-run mode (odd) or posting to the platform fake.
#include <fcntl.h>
#include <setjmp.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <set>

#include "agent/commands.h"
#include "agent/lifecycle.h"
#include "agent/state.h"
#include "platform/fake.h"
#include "platform/loop.h"

namespace {

jmp_buf stopped;
int stopStatus;

// Plays the posted events on a model device: every key and button pressed
// must have been released by the end, and nothing released that was not down.
bool deviceEndsEmpty() {
  std::set<uint16_t> keys;
  uint32_t buttons = 0;
  for (const hidagent::fake::PostedEvent& e : hidagent::fake::posted) {
    if (e.kind == hidagent::fake::EventKind::kKeyboard && !e.hasText) {
      if (e.down) {
        keys.insert(e.code);
      } else {
        keys.erase(e.code);
      }
    } else if (e.kind == hidagent::fake::EventKind::kMouse) {
      uint32_t bit = 1u << e.button;
      if (hidagent::isMouseDown(e.type)) {
        if (buttons & bit) return false;  // pressed twice
        buttons |= bit;
      } else if (hidagent::isMouseUp(e.type)) {
        if (!(buttons & bit)) return false;  // released while up
        buttons &= ~bit;
      }
    }
  }
  return keys.empty() && buttons == 0;
}

}  // namespace

namespace hidagent {

void harnessStop(int code) {
  stopStatus = code;
  longjmp(stopped, 1);
}

}  // namespace hidagent

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Dry-run records go nowhere.
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  close(null);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hidagent;
  if (size == 0 || size > 60000) return 0;  // the whole input must fit in one pipe
  bool dryRunMode = data[0] & 1;
  resetState(dryRunMode);
  fake::reset();
  // One read source for every input: its descriptor is always 0.
  static EventSource* input = makeReadSource(0, readInput);
  source = input;

  int fds[2];
  if (pipe(fds) != 0) abort();
  // Run with standard input closed, the pipe's read end may already be descriptor 0.
  if (fds[0] != 0) {
    dup2(fds[0], 0);
    close(fds[0]);
  }
  if (write(fds[1], data + 1, size - 1) != static_cast<ssize_t>(size - 1)) abort();
  close(fds[1]);

  if (setjmp(stopped) == 0) {
    for (;;) readInput();
  }
  // End of input always comes, so every input ends in a stop with a bad-input or orderly status.
  if (stopStatus != kExitStopped && stopStatus != kExitBadInput) abort();
  if (!heldKeys.empty() || buttons != 0 || !clicks.empty() || savedInputSource != nullptr) abort();
  if (!dryRunMode && !deviceEndsEmpty()) abort();
  return 0;
}
