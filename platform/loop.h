// The main event loop: signal, timer and read sources whose handlers run one
// at a time, each to completion, on the one thread of the process.
#pragma once

namespace hidagent {

using Handler = void (*)();
struct EventSource;

// Each returns a source that does nothing until resumed, or nullptr when the
// system cannot make one (out of descriptors, for example).
// A signal source takes `signo` from the moment it is made: the signal no
// longer ends the process by itself, and one that arrives before the loop runs
// is reported once it does.
EventSource* makeSignalSource(int signo, Handler handler);
// Fires first `first` seconds from now, then every `interval` seconds, on the monotonic clock.
EventSource* makeTimerSource(double first, double interval, Handler handler);
// Fires while `fd` has data to read or has reached its end.
EventSource* makeReadSource(int fd, Handler handler);

// Starts the source; false when it cannot be watched.
bool resumeSource(EventSource* source);
// Stops the source for good; its handler is not called again.
void cancelSource(EventSource* source);

// Waits `seconds` inside a handler while still taking signals: a signal
// source that fires meanwhile has its handler run at once (a stop ends the
// process there). For backends that must pause between events.
void waitTakingSignals(double seconds);
// The seconds spent in waitTakingSignals so far.
double secondsWaited();

// Runs handlers as their sources fire, forever.
[[noreturn]] void runMainLoop();

}  // namespace hidagent
