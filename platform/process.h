// The process around the agent: its standard streams, its output, and the
// bound that ends a stop in time whatever the system keeps it waiting on.
#pragma once

#include <cstddef>

namespace hidagent {

// Seconds a stop may take once it is due.
constexpr double kStopBound = 1.0;

// Closed standard descriptors get the null device; broken pipes are ignored;
// on Windows descriptors 0 and 1 go to binary mode.
void prepareStandardStreams();

// One unbuffered write to standard output; its result is ignored.
void writeOutput(const char* bytes, size_t size);

// A stop with `code` is due now: the process ends within kStopBound with that
// status whatever it is blocked in. A bound already armed keeps its deadline
// and code. Safe to call from a signal handler or another thread.
void boundStop(int code);

// The watchdog's deadline on heartbeatClock(): a stop with `code` becomes due
// at `when` unless moved again; +infinity disarms it. Kept even while the main
// thread is blocked in a system call.
void boundStopAt(double when, int code);

}  // namespace hidagent
