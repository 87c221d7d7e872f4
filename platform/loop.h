// The main event loop: signal, timer and read sources whose handlers run one
// at a time on the one thread of the process.
#pragma once

#include <cstddef>

namespace hidagent {

using Handler = void (*)();
struct EventSource;

// Each returns a source that does nothing until resumed, or nullptr when the
// system cannot make one (out of descriptors, for example).
// A signal source (SIGTERM, SIGINT) is an orderly stop: from the moment its
// signal arrives the stop bound runs with status 0 (process.h), also while the
// agent is blocked, and the handler runs as soon as the loop takes it. A
// signal that arrives before the loop runs is reported once it does.
EventSource* makeSignalSource(int signo, Handler handler);
// Fires first `first` seconds from now, then every `interval` seconds, on a
// clock that does not step and stops while the system sleeps (the ticks after
// waking find whatever time the watchdog's own clock counted meanwhile).
EventSource* makeTimerSource(double first, double interval, Handler handler);
// Fires while `fd` has data to read or has reached its end.
EventSource* makeReadSource(int fd, Handler handler);
// Fires while `fd` can take bytes (standard output: while writeOutput would take some).
EventSource* makeWriteSource(int fd, Handler handler);

// Starts the source, or starts it again after suspendSource; false when it cannot be watched.
bool resumeSource(EventSource* source);
// Stops watching the source until it is resumed.
void suspendSource(EventSource* source);
// Stops the source for good; its handler is not called again.
void cancelSource(EventSource* source);

// What readSource returns besides a count of bytes.
enum ReadResult : long { kReadEnd = 0, kReadFailed = -1, kReadInterrupted = -2 };
// Reads at most `size` bytes of what a read source has, never waiting:
// kReadInterrupted when it has nothing now.
long readSource(EventSource* source, char* into, size_t size);

// Waits `seconds` inside a handler while still taking events: the handlers of
// the signal, timer and read sources that fire meanwhile run at once, so a
// handler may be entered again while it runs (a stop ends the process there).
// For backends that must pause between events.
void waitTakingEvents(double seconds);
// Runs at once the handlers of the sources that have fired, without waiting.
void takeEvents();
// True when a signal has arrived that its source's handler has not yet taken;
// cheap enough to ask between any two commands.
bool signalPending();

// Runs handlers as their sources fire, forever. When the system can no
// longer wait for them, `failed` runs, which ends the process.
[[noreturn]] void runMainLoop(Handler failed);

}  // namespace hidagent
