#include "agent/state.h"

#include "platform/clock.h"

namespace hidagent {

bool dryRun;
double lastHeartbeat;
double firstTick;
bool stopping;
InputBuffer buffer;
OutputQueue output;
std::set<uint16_t> heldKeys;
MouseBinding mouseBindings[3];
int64_t buttons;
Point position;
std::map<uint32_t, ClickState> clicks;
InputSource* savedInputSource;
EventSource* terminate;
EventSource* interrupt;
EventSource* heartbeat;
EventSource* source;
EventSource* writable;

void resetState(bool dryRunMode) {
  dryRun = dryRunMode;
  lastHeartbeat = heartbeatClock();
  firstTick = lastHeartbeat;
  stopping = false;
  buffer.start = buffer.size = buffer.noted = 0;
  buffer.ended = buffer.failed = buffer.full = buffer.draining = false;
  output.start = output.size = 0;
  output.since = lastHeartbeat;
  output.closed = false;
  heldKeys.clear();
  // Left, right, centre: also the order in which buttons are examined.
  mouseBindings[0] = {1, 0, 1, 2, 6};
  mouseBindings[1] = {2, 1, 3, 4, 7};
  mouseBindings[2] = {4, 2, 25, 26, 27};
  buttons = 0;
  position = {0, 0};
  clicks.clear();
  releaseInputSource(savedInputSource);
  savedInputSource = nullptr;
  terminate = interrupt = heartbeat = source = writable = nullptr;
}

}  // namespace hidagent
