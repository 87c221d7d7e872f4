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

// Longest line accepted, not counting its line feed; the size of one read;
// how many bytes of commands the agent reads ahead of the one it is carrying
// out, so that heartbeats count when they arrive; and how many it reads
// ahead at most while a heartbeat is overdue, to find one written behind a
// full read-ahead.
constexpr size_t kMaxLine = 8192;
constexpr size_t kReadSize = 4096;
constexpr size_t kMaxReadAhead = size_t{1} << 20;
constexpr size_t kMaxLookAhead = 2 * kMaxReadAhead;

// Bytes read and not yet carried out, in the order received: complete lines,
// then at most one partial line. Pages of it that were never filled take no memory.
struct InputBuffer {
  char bytes[kMaxLookAhead + kReadSize];
  size_t start;   // the first byte not yet carried out
  size_t size;    // bytes held, from the front of `bytes`
  size_t noted;   // bytes from `start` up to here are complete lines, looked at for heartbeats
  bool ended;     // end of input or a read error was read: nothing more comes
  bool failed;    // it was a read error
  bool full;      // reading ahead waits until commands are carried out, or a heartbeat is overdue
  bool draining;  // commands are being carried out; a read then only reads ahead
};

// Most bytes of records waiting for standard output to take them.
constexpr size_t kMaxOutputQueue = size_t{1} << 20;

// Records written and not yet taken by standard output, in order. Pages of it
// that were never filled take no memory.
struct OutputQueue {
  char bytes[kMaxOutputQueue];
  size_t start;  // the first byte not yet taken
  size_t size;   // bytes held, from the front of `bytes`
  double since;  // heartbeatClock() seconds of the last progress while records wait
  bool closed;   // standard output is gone: records are dropped
};

extern bool dryRun;
extern double lastHeartbeat;  // heartbeatClock() seconds
extern double firstTick;      // heartbeatClock() seconds of the watchdog's first tick
extern bool stopping;         // finish has begun
extern InputBuffer buffer;
extern OutputQueue output;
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
extern EventSource* writable;  // standard output can take bytes

// Gives every variable its initial value; a saved input source is given up.
void resetState(bool dryRunMode);

}  // namespace hidagent
