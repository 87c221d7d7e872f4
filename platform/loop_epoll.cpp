// The main loop on Linux: epoll over a signalfd per signal, a timerfd for the
// timer and the descriptor itself for reading.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/loop.h"

namespace hidagent {

enum class SourceKind { kSignal, kTimer, kRead };

struct EventSource {
  SourceKind kind;
  int fd;
  Handler handler;
  bool cancelled;
  // epoll refuses some descriptors: regular files, which are always ready, and
  // ones that are not open. Those are polled on every turn instead, so that
  // reading them reports what they hold, or the error.
  bool alwaysReady;
};

namespace {

int epollFd() {
  static int fd = epoll_create1(EPOLL_CLOEXEC);
  return fd;
}

std::vector<EventSource*>& signalSources() {
  static std::vector<EventSource*> sources;
  return sources;
}

std::vector<EventSource*>& alwaysReadySources() {
  static std::vector<EventSource*> sources;
  return sources;
}

EventSource* makeSource(SourceKind kind, int fd, Handler handler) {
  return new EventSource{kind, fd, handler, false, false};
}

timespec toTimespec(double seconds) {
  double whole = std::floor(seconds);
  return {static_cast<time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
}

// Takes the readiness off a signal or timer descriptor before its handler runs.
void acknowledge(EventSource* source) {
  if (source->kind == SourceKind::kSignal) {
    signalfd_siginfo info;
    [[maybe_unused]] ssize_t n = read(source->fd, &info, sizeof info);
  } else if (source->kind == SourceKind::kTimer) {
    uint64_t expirations;
    [[maybe_unused]] ssize_t n = read(source->fd, &expirations, sizeof expirations);
  }
}

void dispatch(EventSource* source) {
  if (source->cancelled) return;
  acknowledge(source);
  source->handler();
}

}  // namespace

EventSource* makeSignalSource(int signo, Handler handler) {
  // Blocked signals are never discarded, even while ignored: they wait for the signalfd.
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, signo);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  EventSource* source = makeSource(SourceKind::kSignal, signalfd(-1, &mask, SFD_CLOEXEC), handler);
  signalSources().push_back(source);
  return source;
}

EventSource* makeTimerSource(double first, double interval, Handler handler) {
  EventSource* source =
      makeSource(SourceKind::kTimer, timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC), handler);
  itimerspec schedule{toTimespec(interval), toTimespec(first)};
  timerfd_settime(source->fd, 0, &schedule, nullptr);
  return source;
}

EventSource* makeReadSource(int fd, Handler handler) {
  return makeSource(SourceKind::kRead, fd, handler);
}

void resumeSource(EventSource* source) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = source;
  if (epoll_ctl(epollFd(), EPOLL_CTL_ADD, source->fd, &event) != 0) {
    source->alwaysReady = true;
    alwaysReadySources().push_back(source);
  }
}

void cancelSource(EventSource* source) {
  source->cancelled = true;
  if (!source->alwaysReady) epoll_ctl(epollFd(), EPOLL_CTL_DEL, source->fd, nullptr);
}

void waitTakingSignals(double seconds) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(seconds);
  deadline.tv_nsec += static_cast<long>((seconds - std::floor(seconds)) * 1e9);
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec++;
    deadline.tv_nsec -= 1000000000;
  }
  pollfd fds[4];
  nfds_t count = 0;
  for (EventSource* source : signalSources()) {
    if (!source->cancelled && count < std::size(fds)) fds[count++] = {source->fd, POLLIN, 0};
  }
  for (;;) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long remaining =
        (deadline.tv_sec - now.tv_sec) * 1000000000L + (deadline.tv_nsec - now.tv_nsec);
    if (remaining <= 0) return;
    timespec timeout{remaining / 1000000000L, remaining % 1000000000L};
    if (ppoll(fds, count, &timeout, nullptr) <= 0) continue;
    for (nfds_t i = 0; i < count; i++) {
      if (fds[i].revents == 0) continue;
      for (EventSource* source : signalSources()) {
        if (source->fd == fds[i].fd) dispatch(source);
      }
    }
  }
}

void runMainLoop() {
  epoll_event events[8];
  for (;;) {
    int timeout = alwaysReadySources().empty() ? -1 : 0;
    int n = epoll_wait(epollFd(), events, 8, timeout);
    if (n < 0 && errno != EINTR) std::abort();
    for (int i = 0; i < n; i++) dispatch(static_cast<EventSource*>(events[i].data.ptr));
    for (EventSource* source : alwaysReadySources()) dispatch(source);
  }
}

}  // namespace hidagent
