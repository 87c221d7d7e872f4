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

// One unbuffered write to standard output; a failed or short write is not retried.
void writeOutput(const char* bytes, size_t size);

// A stop with `code` is due now: the process ends with `code` within
// kStopBound seconds, whatever it is blocked in by then. A bound already armed
// keeps its deadline and code. Safe in a signal handler.
void boundStop(int code);

// A stop with `code` becomes due `seconds` from now, unless moved again;
// +infinity takes it back. The deadline holds even while the agent is blocked
// in a call, and is ignored once a stop is bound.
void boundStopIn(double seconds, int code);

}  // namespace hidagent
