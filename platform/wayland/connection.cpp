// Connection handling for the Wayland backend, and the permission check: the
// agent may post input when WAYLAND_DISPLAY names a compositor that offers
// both the virtual keyboard and the virtual pointer managers.
#include "platform/wayland/connection.h"

#include <poll.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/loop.h"
#include "platform/wayland/backend.h"
#include "platform/wayland/keyboard.h"

namespace hidagent {

namespace {

// libwayland-client's fixed buffer holds 4096 bytes; the largest request the
// agent queues is under 32 bytes, and a text event sends itself at once.
constexpr int kRequestsBeforeSending = 64;
// How long a send waits for a compositor that reads nothing before giving up on it.
constexpr int kSendTimeoutMilliseconds = 5000;

WaylandDevices devices;
bool connectedOnce;
bool lost;
bool lossReported;
void (*lostHandler)();
EventSource* watch;
int queued;

wl_registry* registry;
wl_seat* seat;
wl_output* output;
zwp_virtual_keyboard_manager_v1* keyboardManager;
zwlr_virtual_pointer_manager_v1* pointerManager;
uint32_t pointerManagerVersion;
int32_t modeWidth, modeHeight, outputScale = 1;

// libwayland reports to standard error, which the agent never writes.
void quiet(const char*, va_list) {}

void outputGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                    const char*, int32_t) {}

// The output's size in logical pixels, which absolute positions span; kept
// up to date when the output changes mode or scale.
void updateSize() {
  devices.width = modeWidth > 0 ? static_cast<uint32_t>(modeWidth / outputScale) : 0;
  devices.height = modeHeight > 0 ? static_cast<uint32_t>(modeHeight / outputScale) : 0;
}

void outputMode(void*, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
  if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
  modeWidth = width;
  modeHeight = height;
  updateSize();
}

void outputDone(void*, wl_output*) {}

void outputScaleChanged(void*, wl_output*, int32_t factor) {
  if (factor > 0) outputScale = factor;
  updateSize();
}

// Bound at version 2 at most, so the name and description never come.
void outputText(void*, wl_output*, const char*) {}

const wl_output_listener outputListener = {outputGeometry,     outputMode, outputDone,
                                           outputScaleChanged, outputText, outputText};

void global(void*, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && seat == nullptr) {
    seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, wl_output_interface.name) == 0 && output == nullptr) {
    output = static_cast<wl_output*>(
        wl_registry_bind(registry, name, &wl_output_interface, version < 2 ? version : 2));
    wl_output_add_listener(output, &outputListener, nullptr);
  } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    keyboardManager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    pointerManagerVersion = version < 2 ? version : 2;
    pointerManager = static_cast<zwlr_virtual_pointer_manager_v1*>(wl_registry_bind(
        registry, name, &zwlr_virtual_pointer_manager_v1_interface, pointerManagerVersion));
  }
}

void globalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener = {global, globalRemove};

bool fail() {
  if (devices.display != nullptr) wl_display_disconnect(devices.display);
  devices = {};
  return false;
}

void noticeLoss() {
  lost = true;
  if (lossReported) return;
  lossReported = true;
  if (watch != nullptr) cancelSource(watch);
  if (lostHandler != nullptr) lostHandler();
}

// The connection's descriptor became readable: events to dispatch, or the
// compositor went away. Never blocks: a round trip since the wake-up may
// have read what was there.
void dispatchConnection() {
  wl_display* display = devices.display;
  while (wl_display_prepare_read(display) != 0) {
    if (wl_display_dispatch_pending(display) < 0) return noticeLoss();
  }
  pollfd readable{wl_display_get_fd(display), POLLIN, 0};
  if (poll(&readable, 1, 0) > 0) {
    if (wl_display_read_events(display) < 0) return noticeLoss();
  } else {
    wl_display_cancel_read(display);
  }
  if (wl_display_dispatch_pending(display) < 0) noticeLoss();
}

}  // namespace

bool waylandConnect() {
  if (connectedOnce) return devices.display != nullptr;
  connectedOnce = true;
  const char* name = std::getenv("WAYLAND_DISPLAY");
  // No compositor named means none; libwayland would otherwise guess "wayland-0".
  if (name == nullptr || *name == '\0') return false;
  wl_log_set_handler_client(quiet);
  // The library's protocol trace goes to standard error, which the agent never writes.
  unsetenv("WAYLAND_DEBUG");
  devices.display = wl_display_connect(name);
  if (devices.display == nullptr) return false;
  registry = wl_display_get_registry(devices.display);
  wl_registry_add_listener(registry, &registryListener, nullptr);
  // The first round trip lists the globals, the second brings the output's mode.
  if (wl_display_roundtrip(devices.display) < 0 || wl_display_roundtrip(devices.display) < 0) {
    return fail();
  }
  if (seat == nullptr || keyboardManager == nullptr || pointerManager == nullptr) return fail();
  if (!loadLayoutKeymap()) return fail();
  devices.keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboardManager, seat);
  // Bound to the output, absolute positions span that output whatever others there are.
  devices.pointer =
      pointerManagerVersion >= 2 && output != nullptr
          ? zwlr_virtual_pointer_manager_v1_create_virtual_pointer_with_output(pointerManager, seat,
                                                                               output)
          : zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointerManager, seat);
  // A compositor that refuses the devices says so before this round trip ends.
  if (wl_display_roundtrip(devices.display) < 0) return fail();
  // Sent, not waited for: the compositor compiles the keymap while the agent starts.
  useLayoutKeymap();
  waylandSendNow();
  return true;
}

const WaylandDevices* waylandDevices() {
  return devices.display != nullptr && !lost ? &devices : nullptr;
}

bool waylandConnected() {
  if (waylandDevices() == nullptr) return false;
  if (wl_display_get_error(devices.display) != 0) lost = true;
  return !lost;
}

void waylandWatchConnection(void (*lostCallback)()) {
  if (waylandDevices() == nullptr || watch != nullptr) return;
  lostHandler = lostCallback;
  // A watch that cannot be made is not fatal: posting works without it.
  watch = makeReadSource(wl_display_get_fd(devices.display), dispatchConnection);
  if (watch != nullptr) resumeSource(watch);
}

uint32_t waylandTime() {
  return static_cast<uint32_t>(static_cast<uint64_t>(systemUptime() * 1000));
}

void waylandSendSoon() {
  if (++queued >= kRequestsBeforeSending) waylandSendNow();
}

void waylandSendNow() {
  if (waylandDevices() == nullptr) return;
  queued = 0;
  while (wl_display_flush(devices.display) < 0) {
    if (errno != EAGAIN) {
      lost = true;
      return;
    }
    // The compositor's socket is full: wait until it has read some.
    pollfd writable{wl_display_get_fd(devices.display), POLLOUT, 0};
    int ready = poll(&writable, 1, kSendTimeoutMilliseconds);
    if (ready == 0 || (ready < 0 && errno != EINTR)) {
      lost = true;
      return;
    }
  }
  // Events that came in while sending (a round trip's answers) are handled now.
  wl_display_dispatch_pending(devices.display);
}

namespace {

void syncDone(void* data, wl_callback* callback, uint32_t) {
  *static_cast<bool*>(data) = true;
  wl_callback_destroy(callback);
}

const wl_callback_listener syncListener = {syncDone};

}  // namespace

bool waylandSettle() {
  if (waylandDevices() == nullptr) return false;
  bool done = false;
  wl_callback_add_listener(wl_display_sync(devices.display), &syncListener, &done);
  waylandSendNow();
  int fd = wl_display_get_fd(devices.display);
  while (!done && waylandDevices() != nullptr) {
    if (wl_display_prepare_read(devices.display) != 0) {
      if (wl_display_dispatch_pending(devices.display) < 0) lost = true;
      continue;
    }
    pollfd readable{fd, POLLIN, 0};
    int ready = poll(&readable, 1, kSendTimeoutMilliseconds);
    if (ready <= 0) {
      wl_display_cancel_read(devices.display);
      if (ready == 0 || errno != EINTR) lost = true;
      continue;
    }
    if (wl_display_read_events(devices.display) < 0 ||
        wl_display_dispatch_pending(devices.display) < 0) {
      lost = true;
    }
  }
  return done;
}

void waylandFlush() { waylandSendNow(); }

void waylandClose() {
  if (waylandDevices() == nullptr) return;
  waylandReleaseHeld();
  zwp_virtual_keyboard_v1_destroy(devices.keyboard);
  zwlr_virtual_pointer_v1_destroy(devices.pointer);
  dropKeyboard();
  // Everything sent is processed, and the devices gone, before the process ends.
  waylandSettle();
  wl_display_disconnect(devices.display);
  devices = {};
}

}  // namespace hidagent
