// The main loop on Linux: poll over a timerfd per timer, the descriptor itself
// per read or write source, and one pipe that the signal handlers write the
// signal's number to.
#include "platform/loop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <vector>

#include "platform/process.h"

namespace hidagent {

enum class SourceKind { kSignal, kTimer, kRead, kWrite };

struct EventSource {
  SourceKind kind;
  int fd;     // signal sources share the signal pipe's reading end
  int signo;  // signal sources only
  Handler handler;
  bool watched;
  bool cancelled;
};

namespace {

int signalPipe[2] = {-1, -1};
volatile sig_atomic_t signalArrived;
Handler waitFailed;  // what ends the process when poll itself fails

std::vector<EventSource*>& sources() {
  static std::vector<EventSource*> all;
  return all;
}

EventSource* addSource(SourceKind kind, int fd, int signo, Handler handler) {
  EventSource* source = new EventSource{kind, fd, signo, handler, false, false};
  sources().push_back(source);
  return source;
}

// The handler of every signal a source takes: the stop's bound starts now, and
// the main thread learns of the signal through the pipe.
void onSignal(int signo) {
  int savedErrno = errno;
  boundStop(0);
  signalArrived = 1;
  unsigned char number = static_cast<unsigned char>(signo);
  [[maybe_unused]] ssize_t n = write(signalPipe[1], &number, 1);
  errno = savedErrno;
}

// Runs the handler of every signal source whose signal is in the pipe.
void takeSignals() {
  signalArrived = 0;
  unsigned char numbers[16];
  for (ssize_t n; (n = read(signalPipe[0], numbers, sizeof numbers)) > 0;) {
    for (ssize_t i = 0; i < n; i++) {
      for (EventSource* source : sources()) {
        if (source->kind == SourceKind::kSignal && source->signo == numbers[i] && source->watched &&
            !source->cancelled) {
          source->handler();
        }
      }
    }
  }
}

timespec toTimespec(double seconds) {
  double whole = std::floor(seconds);
  return {static_cast<time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
}

double monotonicSeconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void dispatch(EventSource* source) {
  if (!source->watched || source->cancelled) return;
  if (source->kind == SourceKind::kSignal) {
    takeSignals();
    return;
  }
  if (source->kind == SourceKind::kTimer) {
    // A tick already taken by a pass inside an earlier handler is not taken again.
    uint64_t expirations;
    if (read(source->fd, &expirations, sizeof expirations) <= 0) return;
  }
  source->handler();
}

// One wait of at most `timeout` (none: for ever) for any watched source, then
// the handlers of those that fired. poll reports a regular file as always
// readable, and a descriptor that is not open as well, so reading either
// reports what it holds or the error.
void pass(const timespec* timeout) {
  constexpr size_t kMostWatched = 8;
  pollfd fds[kMostWatched];
  EventSource* owners[kMostWatched];
  nfds_t count = 0;
  bool signalsWatched = false;
  for (EventSource* source : sources()) {
    if (!source->watched || source->cancelled || count == kMostWatched) continue;
    if (source->kind == SourceKind::kSignal) {
      if (signalsWatched) continue;
      signalsWatched = true;
    }
    short events = source->kind == SourceKind::kWrite ? POLLOUT : POLLIN;
    fds[count] = {source->fd, events, 0};
    owners[count++] = source;
  }
  int ready = ppoll(fds, count, timeout, nullptr);
  if (ready < 0 && errno != EINTR && waitFailed != nullptr) waitFailed();
  if (ready <= 0) return;
  bool handled = false;
  for (nfds_t i = 0; i < count; i++) {
    if (fds[i].revents == 0) continue;
    // A handler may have taken what a later source had (through takeEvents), so
    // a read source is asked again before a read that could wait.
    pollfd again{fds[i].fd, POLLIN, 0};
    if (handled && owners[i]->kind == SourceKind::kRead && poll(&again, 1, 0) <= 0) continue;
    handled = true;
    dispatch(owners[i]);
  }
}

}  // namespace

EventSource* makeSignalSource(int signo, Handler handler) {
  if (signalPipe[0] < 0 && pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  struct sigaction action {};
  action.sa_handler = onSignal;
  // Calls interrupted by the signal go on: the display libraries' writes and
  // reads are not all written to be interrupted.
  action.sa_flags = SA_RESTART;
  if (sigaction(signo, &action, nullptr) != 0) return nullptr;
  return addSource(SourceKind::kSignal, signalPipe[0], signo, handler);
}

EventSource* makeTimerSource(double first, double interval, Handler handler) {
  int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (fd < 0) return nullptr;
  itimerspec schedule{toTimespec(interval), toTimespec(first)};
  if (timerfd_settime(fd, 0, &schedule, nullptr) != 0) {
    close(fd);
    return nullptr;
  }
  return addSource(SourceKind::kTimer, fd, 0, handler);
}

EventSource* makeReadSource(int fd, Handler handler) {
  return fd < 0 ? nullptr : addSource(SourceKind::kRead, fd, 0, handler);
}

EventSource* makeWriteSource(int fd, Handler handler) {
  return fd < 0 ? nullptr : addSource(SourceKind::kWrite, fd, 0, handler);
}

bool resumeSource(EventSource* source) {
  source->watched = true;
  return true;
}

void suspendSource(EventSource* source) { source->watched = false; }

void cancelSource(EventSource* source) { source->cancelled = true; }

long readSource(EventSource* source, char* into, size_t size) {
  // A regular file, an ended pipe and a closed descriptor all poll readable.
  pollfd waiting{source->fd, POLLIN, 0};
  if (poll(&waiting, 1, 0) == 0) return kReadInterrupted;
  ssize_t n = read(source->fd, into, size);
  if (n >= 0) return static_cast<long>(n);
  return errno == EINTR ? kReadInterrupted : kReadFailed;
}

void waitTakingEvents(double seconds) {
  double deadline = monotonicSeconds() + seconds;
  do {
    timespec timeout = toTimespec(std::fmax(deadline - monotonicSeconds(), 0.0));
    pass(&timeout);
  } while (monotonicSeconds() < deadline);
}

void takeEvents() {
  timespec now{0, 0};
  pass(&now);
}

bool signalPending() { return signalArrived != 0; }

void runMainLoop(Handler failed) {
  waitFailed = failed;
  for (;;) pass(nullptr);
}

}  // namespace hidagent
