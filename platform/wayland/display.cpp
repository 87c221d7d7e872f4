#include "platform/wayland/display.h"

#include <poll.h>

#include <cerrno>

#include "platform/process.h"

namespace hidagent {

namespace {

// How long a send or round trip waits for a compositor that reads nothing
// before giving up on it; during a stop, as long as the stop's hand-over may
// take, so that a compositor frozen for a while still gets the releases.
constexpr int kTimeoutMilliseconds = 5000;
constexpr int kStopTimeoutMilliseconds = 60000;

int timeout() { return stopIsBound() ? kStopTimeoutMilliseconds : kTimeoutMilliseconds; }

void syncDone(void* data, wl_callback* callback, uint32_t) {
  *static_cast<bool*>(data) = true;
  wl_callback_destroy(callback);
}

const wl_callback_listener syncListener = {syncDone};

}  // namespace

bool sendToCompositor(wl_display* display) {
  while (wl_display_flush(display) < 0) {
    if (errno != EAGAIN) return false;
    pollfd writable{wl_display_get_fd(display), POLLOUT, 0};
    int ready = poll(&writable, 1, timeout());
    if (ready == 0 || (ready < 0 && errno != EINTR)) return false;
  }
  return wl_display_dispatch_pending(display) >= 0;
}

bool settleWithCompositor(wl_display* display) {
  bool done = false;
  wl_callback_add_listener(wl_display_sync(display), &syncListener, &done);
  if (!sendToCompositor(display)) return false;
  int fd = wl_display_get_fd(display);
  while (!done) {
    if (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) return false;
      continue;
    }
    pollfd readable{fd, POLLIN, 0};
    int ready = poll(&readable, 1, timeout());
    if (ready <= 0) {
      wl_display_cancel_read(display);
      if (ready == 0 || errno != EINTR) return false;
      continue;
    }
    if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) {
      return false;
    }
  }
  return true;
}

bool dispatchFromCompositor(wl_display* display) {
  while (wl_display_prepare_read(display) != 0) {
    if (wl_display_dispatch_pending(display) < 0) return false;
  }
  pollfd readable{wl_display_get_fd(display), POLLIN, 0};
  if (poll(&readable, 1, 0) > 0) {
    if (wl_display_read_events(display) < 0) return false;
  } else {
    wl_display_cancel_read(display);
  }
  return wl_display_dispatch_pending(display) >= 0;
}

}  // namespace hidagent
