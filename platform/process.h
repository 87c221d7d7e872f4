// The process around the agent: its standard streams, and the bound on every
// stop, which holds whatever the agent is blocked in when the stop is due.
#pragma once

#include <cstddef>

namespace hidagent {

// Seconds from the moment a stop is due to the end of the process, at most.
constexpr double kStopBound = 1.0;

// Gives every closed standard descriptor the null device, so nothing opened
// later takes its number, and keeps a closed reader of the output from ending
// the process (broken pipes are ignored).
void prepareStandardStreams();

// What writeOutput returns once standard output is gone (closed or failed).
constexpr long kOutputGone = -1;

// Writes the first part of `bytes` that standard output takes at once, never
// waiting: the count written, 0 when it takes nothing now, or kOutputGone.
long writeOutput(const char* bytes, size_t size);

// Waits at most `seconds` until standard output can take bytes; false when
// the time ran out first.
bool waitForOutput(double seconds);

// A stop with `code` is due now: the process ends with `code` within
// kStopBound seconds, whatever it is blocked in by then. A bound already armed
// keeps its deadline and code. Safe in a signal handler.
void boundStop(int code);

// A stop with `code` becomes due `seconds` from now, unless moved again;
// +infinity takes it back. The deadline holds even while the agent is blocked
// in a call, and is ignored once a stop is bound.
void boundStopIn(double seconds, int code);

// True once a stop is bound: the rest of the process's life is the stop (and,
// on Linux, the child that finishes it), so a wait for the display server
// may take as long as the stop's hand-over allows.
bool stopIsBound();

}  // namespace hidagent
