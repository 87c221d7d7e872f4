// The agent's process-wide state: every variable in one place, with one
// function that gives them their initial values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>

#include "platform/events.h"
#include "platform/input_sources.h"
#include "platform/loop.h"

namespace hidagent {

// One button's row of the mouse table: its mask bit, its number and its event types.
struct MouseBinding {
  int64_t mask;
  uint32_t button;
  uint32_t down;
  uint32_t up;
  uint32_t drag;
};

// The last press of one button, for counting double and triple clicks.
struct ClickState {
  double time;  // seconds since system start
  Point point;
  int64_t count;  // 1 to 3
};

// Longest line accepted, not counting its line feed; and the size of one read.
constexpr size_t kMaxLine = 8192;
constexpr size_t kReadSize = 4096;

// Bytes read and not yet consumed: at most one partial line plus one read.
struct InputBuffer {
  char bytes[kMaxLine + kReadSize];
  size_t size;
};

extern bool dryRun;
extern double lastHeartbeat;  // heartbeatClock() seconds
extern InputBuffer buffer;
extern std::set<uint16_t> heldKeys;
extern MouseBinding mouseBindings[3];
extern int64_t buttons;
extern Point position;
extern std::map<uint32_t, ClickState> clicks;
extern InputSource* savedInputSource;
extern EventSource* terminate;
extern EventSource* interrupt;
extern EventSource* heartbeat;
extern EventSource* source;

// Gives every variable its initial value; a saved input source is given up.
void resetState(bool dryRunMode);

}  // namespace hidagent
