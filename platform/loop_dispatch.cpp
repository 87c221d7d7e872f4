// The main loop on macOS: sources on the main dispatch queue, run by dispatch_main.
#include <dispatch/dispatch.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

#include "platform/loop.h"

namespace hidagent {

struct EventSource {
  dispatch_source_t source;  // nullptr for a descriptor read on every turn instead
  Handler handler;
  bool cancelled;
  bool resumed;  // a dispatch source must be resumed exactly once
};

namespace {

void fire(void* context) { static_cast<EventSource*>(context)->handler(); }

EventSource* makeSource(dispatch_source_type_t type, uintptr_t handle, Handler handler) {
  dispatch_source_t source = dispatch_source_create(type, handle, 0, dispatch_get_main_queue());
  if (source == nullptr) return nullptr;
  auto* wrapped = new EventSource{source, handler, false, false};
  // The event handler gets the context set before it, so the context comes first.
  dispatch_set_context(source, wrapped);
  dispatch_source_set_event_handler_f(source, fire);
  return wrapped;
}

// The kernel's read filter reports a regular file only while unread data
// remains, never its end, and a directory or a device other than a terminal
// may never be reported at all. A read of those answers at once (bytes, the
// end, or an error), so they are read on every turn instead; only pipes,
// sockets and terminals, whose reads wait for a writer, are watched.
bool watchable(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return true;
  return S_ISCHR(info.st_mode) && isatty(fd);
}

// One call of the handler, then the next is queued behind whatever else is
// waiting on the main queue, so signals and the watchdog still get their turn.
void readOnce(void* context) {
  auto* polled = static_cast<EventSource*>(context);
  if (polled->cancelled) return;
  polled->handler();
  if (!polled->cancelled) dispatch_async_f(dispatch_get_main_queue(), polled, readOnce);
}

}  // namespace

EventSource* makeSignalSource(int signo, Handler handler) {
  EventSource* source =
      makeSource(DISPATCH_SOURCE_TYPE_SIGNAL, static_cast<uintptr_t>(signo), handler);
  if (source == nullptr) return nullptr;
  // A dispatch signal source watches from its first resume and also sees
  // signals that are ignored; its handler still runs only once the main queue
  // does. Ignoring the signal keeps it from ending the process by itself.
  resumeSource(source);
  signal(signo, SIG_IGN);
  return source;
}

EventSource* makeTimerSource(double first, double interval, Handler handler) {
  EventSource* timer = makeSource(DISPATCH_SOURCE_TYPE_TIMER, 0, handler);
  if (timer == nullptr) return nullptr;
  dispatch_source_set_timer(
      timer->source, dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(first * NSEC_PER_SEC)),
      static_cast<uint64_t>(interval * NSEC_PER_SEC), 0);
  return timer;
}

EventSource* makeReadSource(int fd, Handler handler) {
  if (!watchable(fd)) return new EventSource{nullptr, handler, false, false};
  return makeSource(DISPATCH_SOURCE_TYPE_READ, static_cast<uintptr_t>(fd), handler);
}

bool resumeSource(EventSource* source) {
  if (source->resumed) return true;
  source->resumed = true;
  if (source->source == nullptr) {
    dispatch_async_f(dispatch_get_main_queue(), source, readOnce);
  } else {
    dispatch_resume(source->source);
  }
  return true;
}

void cancelSource(EventSource* source) {
  source->cancelled = true;
  if (source->source != nullptr) dispatch_source_cancel(source->source);
}

// No macOS backend pauses between events, and signal sources cannot fire while
// a handler runs on the main queue, so this is a plain sleep.
namespace {
double waitedSoFar;
}  // namespace

double secondsWaited() { return waitedSoFar; }

void waitTakingSignals(double seconds) {
  waitedSoFar += seconds;
  timespec delay{static_cast<time_t>(seconds),
                 static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
  nanosleep(&delay, nullptr);
}

void runMainLoop() { dispatch_main(); }

}  // namespace hidagent
