// The main loop on macOS: sources on the main dispatch queue, run by dispatch_main.
#include <dispatch/dispatch.h>
#include <time.h>

#include <cstdint>

#include "platform/loop.h"

namespace hidagent {

struct EventSource {
  dispatch_source_t source;
  Handler handler;
};

namespace {

void fire(void* context) { static_cast<EventSource*>(context)->handler(); }

EventSource* makeSource(dispatch_source_type_t type, uintptr_t handle, Handler handler) {
  dispatch_source_t source = dispatch_source_create(type, handle, 0, dispatch_get_main_queue());
  auto* wrapped = new EventSource{source, handler};
  dispatch_set_context(source, wrapped);
  dispatch_source_set_event_handler_f(source, fire);
  return wrapped;
}

}  // namespace

EventSource* makeSignalSource(int signo, Handler handler) {
  return makeSource(DISPATCH_SOURCE_TYPE_SIGNAL, static_cast<uintptr_t>(signo), handler);
}

EventSource* makeTimerSource(double first, double interval, Handler handler) {
  EventSource* timer = makeSource(DISPATCH_SOURCE_TYPE_TIMER, 0, handler);
  dispatch_source_set_timer(
      timer->source, dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(first * NSEC_PER_SEC)),
      static_cast<uint64_t>(interval * NSEC_PER_SEC), 0);
  return timer;
}

EventSource* makeReadSource(int fd, Handler handler) {
  return makeSource(DISPATCH_SOURCE_TYPE_READ, static_cast<uintptr_t>(fd), handler);
}

bool resumeSource(EventSource* source) {
  dispatch_resume(source->source);
  return true;
}

void cancelSource(EventSource* source) { dispatch_source_cancel(source->source); }

// No macOS backend pauses between events, and signal sources cannot fire while
// a handler runs on the main queue, so this is a plain sleep.
void waitTakingSignals(double seconds) {
  timespec delay{static_cast<time_t>(seconds),
                 static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
  nanosleep(&delay, nullptr);
}

void runMainLoop() { dispatch_main(); }

}  // namespace hidagent
