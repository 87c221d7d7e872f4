// The main loop on macOS: sources on the main dispatch queue, run by
// dispatch_main. Inside a handler the queue cannot run, so waitTakingEvents
// and takeEvents look at the same sources directly.
#include "platform/loop.h"

#include <dispatch/dispatch.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <vector>

#include "platform/process.h"

namespace hidagent {

enum class SourceKind { kSignal, kTimer, kRead, kWrite };

struct EventSource {
  SourceKind kind;
  dispatch_source_t source;  // nullptr for a descriptor read on every turn instead
  Handler handler;
  int fd;       // read sources
  int signo;    // signal sources
  double next;  // timers: when the next tick is due, on uptime()
  double interval;
  bool cancelled;
  bool resumed;  // a dispatch source must be resumed exactly once, then balanced
  bool suspended;
  bool served;  // a descriptor without a dispatch source: its next turn is queued
};

namespace {

volatile sig_atomic_t pendingSignals[NSIG];
volatile sig_atomic_t anySignalPending;

std::vector<EventSource*>& sources() {
  static std::vector<EventSource*> all;
  return all;
}

// The clock of dispatch timers, which stops while the Mac sleeps.
double uptime() { return static_cast<double>(clock_gettime_nsec_np(CLOCK_UPTIME_RAW)) * 1e-9; }

bool watched(const EventSource* source) {
  return source->resumed && !source->suspended && !source->cancelled;
}

void run(EventSource* source) {
  if (source->cancelled) return;
  if (source->kind == SourceKind::kSignal) {
    pendingSignals[source->signo] = 0;
    anySignalPending = 0;
    for (EventSource* other : sources()) {
      if (other->kind == SourceKind::kSignal && pendingSignals[other->signo]) anySignalPending = 1;
    }
  } else if (source->kind == SourceKind::kTimer) {
    source->next = uptime() + source->interval;
  }
  source->handler();
}

void fire(void* context) { run(static_cast<EventSource*>(context)); }

EventSource* makeSource(SourceKind kind, dispatch_source_type_t type, uintptr_t handle,
                        Handler handler) {
  dispatch_source_t source = dispatch_source_create(type, handle, 0, dispatch_get_main_queue());
  if (source == nullptr) return nullptr;
  auto* wrapped = new EventSource{kind, source, handler, -1, 0, 0, 0, false, false, false, false};
  // The event handler gets the context set before it, so the context comes first.
  dispatch_set_context(source, wrapped);
  dispatch_source_set_event_handler_f(source, fire);
  sources().push_back(wrapped);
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
// waiting on the main queue, so signals and the watchdog still get their
// turn; the turns end while the source is not watched, and resuming it starts them again.
void serveOnce(void* context) {
  auto* polled = static_cast<EventSource*>(context);
  if (watched(polled)) polled->handler();
  polled->served = watched(polled);
  if (polled->served) dispatch_async_f(dispatch_get_main_queue(), polled, serveOnce);
}

void serve(EventSource* source) {
  if (source->served) return;
  source->served = true;
  dispatch_async_f(dispatch_get_main_queue(), source, serveOnce);
}

// Every signal a source takes: the stop's bound starts now. The dispatch
// source still sees the signal, since a handler is installed rather than the
// signal being ignored.
void onSignal(int signo) {
  int savedErrno = errno;
  boundStop(0);
  pendingSignals[signo] = 1;
  anySignalPending = 1;
  errno = savedErrno;
}

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) != 0;
}

bool writable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  return poll(&p, 1, 0) != 0;
}

// Read and write sources both watch a descriptor.
bool watchesDescriptor(const EventSource* source) {
  return source->kind == SourceKind::kRead || source->kind == SourceKind::kWrite;
}

}  // namespace

EventSource* makeSignalSource(int signo, Handler handler) {
  EventSource* source = makeSource(SourceKind::kSignal, DISPATCH_SOURCE_TYPE_SIGNAL,
                                   static_cast<uintptr_t>(signo), handler);
  if (source == nullptr) return nullptr;
  source->signo = signo;
  // A dispatch signal source watches from its first resume; its handler still
  // runs only once the main queue does.
  resumeSource(source);
  struct sigaction action {};
  action.sa_handler = onSignal;
  action.sa_flags = SA_RESTART;
  sigaction(signo, &action, nullptr);
  return source;
}

EventSource* makeTimerSource(double first, double interval, Handler handler) {
  EventSource* timer = makeSource(SourceKind::kTimer, DISPATCH_SOURCE_TYPE_TIMER, 0, handler);
  if (timer == nullptr) return nullptr;
  timer->next = uptime() + first;
  timer->interval = interval;
  dispatch_source_set_timer(
      timer->source, dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(first * NSEC_PER_SEC)),
      static_cast<uint64_t>(interval * NSEC_PER_SEC), 0);
  return timer;
}

namespace {

// A descriptor the kernel reports on gets a dispatch source; any other answers
// at once and is served on every turn instead.
EventSource* makeDescriptorSource(SourceKind kind, dispatch_source_type_t type, int fd,
                                  Handler handler) {
  EventSource* source;
  if (watchable(fd)) {
    source = makeSource(kind, type, static_cast<uintptr_t>(fd), handler);
    if (source == nullptr) return nullptr;
  } else {
    source = new EventSource{kind, nullptr, handler, fd, 0, 0, 0, false, false, false, false};
    sources().push_back(source);
  }
  source->fd = fd;
  return source;
}

}  // namespace

EventSource* makeReadSource(int fd, Handler handler) {
  return makeDescriptorSource(SourceKind::kRead, DISPATCH_SOURCE_TYPE_READ, fd, handler);
}

EventSource* makeWriteSource(int fd, Handler handler) {
  return makeDescriptorSource(SourceKind::kWrite, DISPATCH_SOURCE_TYPE_WRITE, fd, handler);
}

bool resumeSource(EventSource* source) {
  if (!source->resumed) {
    source->resumed = true;
    if (source->source != nullptr) dispatch_resume(source->source);
  } else if (source->suspended) {
    source->suspended = false;
    if (source->source != nullptr) dispatch_resume(source->source);
  }
  if (source->source == nullptr) serve(source);
  return true;
}

void suspendSource(EventSource* source) {
  if (!source->resumed || source->suspended) return;
  source->suspended = true;
  if (source->source != nullptr) dispatch_suspend(source->source);
}

void cancelSource(EventSource* source) {
  source->cancelled = true;
  if (source->source == nullptr) return;
  // A suspended dispatch source must be resumed to be cancelled and released.
  if (source->suspended) dispatch_resume(source->source);
  dispatch_source_cancel(source->source);
}

long readSource(EventSource* source, char* into, size_t size) {
  // A read event taken early, inside a handler, may still be queued; its read
  // then finds nothing and must not wait.
  if (source->source != nullptr && !readable(source->fd)) return kReadInterrupted;
  ssize_t n = read(source->fd, into, size);
  if (n >= 0) return static_cast<long>(n);
  return errno == EINTR ? kReadInterrupted : kReadFailed;
}

void takeEvents() {
  double now = uptime();
  for (size_t i = 0; i < sources().size(); i++) {
    EventSource* source = sources()[i];
    if (!watched(source)) continue;
    bool due = source->kind == SourceKind::kSignal  ? pendingSignals[source->signo] != 0
               : source->kind == SourceKind::kTimer ? now >= source->next
               : source->kind == SourceKind::kRead  ? readable(source->fd)
                                                    : writable(source->fd);
    if (due) run(source);
  }
}

void waitTakingEvents(double seconds) {
  constexpr double kLongestNap = 0.05;  // seconds between two looks at the timers and signals
  double deadline = uptime() + seconds;
  for (;;) {
    takeEvents();
    double left = deadline - uptime();
    if (left <= 0) return;
    std::vector<pollfd> fds;
    for (EventSource* source : sources()) {
      if (!watchesDescriptor(source) || !watched(source)) continue;
      short events = source->kind == SourceKind::kRead ? POLLIN : POLLOUT;
      fds.push_back({source->fd, events, 0});
    }
    poll(fds.data(), static_cast<nfds_t>(fds.size()),
         static_cast<int>(std::min(left, kLongestNap) * 1000) + 1);
  }
}

bool signalPending() { return anySignalPending != 0; }

// dispatch_main never returns, and has no failure to report.
void runMainLoop(Handler) { dispatch_main(); }

}  // namespace hidagent
