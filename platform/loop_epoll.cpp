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
#include <ctime>
#include <iterator>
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

// A source around `fd`, or nullptr when the descriptor or the loop could not be made.
EventSource* makeSource(SourceKind kind, int fd, Handler handler) {
  if (fd < 0 || epollFd() < 0) {
    if (fd >= 0 && kind != SourceKind::kRead) close(fd);
    return nullptr;
  }
  return new EventSource{kind, fd, handler, false, false};
}

std::vector<EventSource*>& signalSources() {
  static std::vector<EventSource*> sources;
  return sources;
}

std::vector<EventSource*>& alwaysReadySources() {
  static std::vector<EventSource*> sources;
  return sources;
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
  // A blocked signal waits for the signalfd; it never runs its action. (Setting
  // it to be ignored instead would discard one that is already pending.)
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, signo);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  EventSource* source = makeSource(SourceKind::kSignal, signalfd(-1, &mask, SFD_CLOEXEC), handler);
  if (source != nullptr) signalSources().push_back(source);
  return source;
}

EventSource* makeTimerSource(double first, double interval, Handler handler) {
  EventSource* source =
      makeSource(SourceKind::kTimer, timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC), handler);
  if (source == nullptr) return nullptr;
  itimerspec schedule{toTimespec(interval), toTimespec(first)};
  if (timerfd_settime(source->fd, 0, &schedule, nullptr) != 0) {
    close(source->fd);
    delete source;
    return nullptr;
  }
  return source;
}

EventSource* makeReadSource(int fd, Handler handler) {
  return makeSource(SourceKind::kRead, fd, handler);
}

bool resumeSource(EventSource* source) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = source;
  if (epoll_ctl(epollFd(), EPOLL_CTL_ADD, source->fd, &event) == 0) return true;
  // Only a descriptor epoll cannot watch by its nature is polled; any other
  // failure (no memory, too many watches) would make the loop spin or block.
  if (source->kind != SourceKind::kRead || errno != EPERM) return false;
  source->alwaysReady = true;
  alwaysReadySources().push_back(source);
  return true;
}

void cancelSource(EventSource* source) {
  source->cancelled = true;
  if (!source->alwaysReady) epoll_ctl(epollFd(), EPOLL_CTL_DEL, source->fd, nullptr);
}

namespace {
double waitedSoFar;
}  // namespace

double secondsWaited() { return waitedSoFar; }

void waitTakingSignals(double seconds) {
  pollfd fds[4];
  nfds_t count = 0;
  for (EventSource* source : signalSources()) {
    if (!source->cancelled && count < std::size(fds)) fds[count++] = {source->fd, POLLIN, 0};
  }
  double began = monotonicSeconds();
  double deadline = began + seconds;
  for (double left; (left = deadline - monotonicSeconds()) > 0;) {
    timespec timeout = toTimespec(left);
    if (ppoll(fds, count, &timeout, nullptr) <= 0) continue;
    for (EventSource* source : signalSources()) {
      for (nfds_t i = 0; i < count; i++) {
        if (fds[i].fd == source->fd && fds[i].revents != 0) dispatch(source);
      }
    }
  }
  waitedSoFar += monotonicSeconds() - began;
}

void runMainLoop() {
  epoll_event events[8];
  for (;;) {
    int timeout = alwaysReadySources().empty() ? -1 : 0;
    // The descriptor is valid and the buffer ours, so only EINTR can end a wait early.
    int n = epoll_wait(epollFd(), events, 8, timeout);
    for (int i = 0; i < n; i++) dispatch(static_cast<EventSource*>(events[i].data.ptr));
    for (EventSource* source : alwaysReadySources()) dispatch(source);
  }
}

}  // namespace hidagent
