// Connection handling for the Wayland backend, and the permission check: the
// agent may post input when WAYLAND_DISPLAY names a compositor that offers
// both the virtual keyboard and the virtual pointer managers.
#include "platform/wayland/connection.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/linux/connection_watch.h"
#include "platform/wayland/backend.h"
#include "platform/wayland/display.h"
#include "platform/wayland/keyboard.h"
#include "platform/wayland/outputs.h"
#include "platform/wayland/sway_ipc.h"
#include "xdg-output-client.h"

namespace hidagent {

namespace {

// libwayland-client's fixed buffer holds 4096 bytes; the largest request the
// agent queues is under 32 bytes, and a text event sends itself at once.
constexpr int kRequestsBeforeSending = 64;

WaylandDevices devices;
bool connectedOnce;
bool lost;
ConnectionWatch watch;
int queued;

wl_registry* registry;
wl_seat* seat;
uint32_t seatVersion;
uint32_t seatCapabilities;
zwp_virtual_keyboard_manager_v1* keyboardManager;
zwlr_virtual_pointer_manager_v1* pointerManager;

// libwayland reports to standard error, which the agent never writes.
void quiet(const char*, va_list) {}

void capabilities(void*, wl_seat*, uint32_t capabilities) { seatCapabilities = capabilities; }
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener seatListener = {capabilities, seatName};

void global(void*, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && seat == nullptr) {
    // Version 3 lets the keyboard read at start-up be released.
    seatVersion = version < 3 ? version : 3;
    seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, seatVersion));
    wl_seat_add_listener(seat, &seatListener, nullptr);
  } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
    addOutput(registry, name, version);
  } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
    bindOutputManager(registry, name);
  } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    keyboardManager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    pointerManager = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  }
}

void globalRemove(void*, wl_registry*, uint32_t name) { removeOutput(name); }

const wl_registry_listener registryListener = {global, globalRemove};

bool fail() {
  dropOutputs();
  if (devices.display != nullptr) wl_display_disconnect(devices.display);
  devices = {};
  return false;
}

void noticeLoss() {
  lost = true;
  tellLoss(watch);
}

// The connection's descriptor became readable: events to dispatch, or the
// compositor went away.
void dispatchConnection() {
  if (!dispatchFromCompositor(devices.display)) noticeLoss();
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
  // The first round trip lists the globals, the second brings the seat's
  // capabilities and the outputs' modes and logical places.
  if (wl_display_roundtrip(devices.display) < 0) return fail();
  if (seat == nullptr || keyboardManager == nullptr || pointerManager == nullptr) return fail();
  if (wl_display_roundtrip(devices.display) < 0) return fail();
  // The seat's keyboard is read before the agent's own exists, which would
  // then be the keyboard in use.
  bool seatHadKeyboard = seatCapabilities & WL_SEAT_CAPABILITY_KEYBOARD;
  if (seatHadKeyboard && !readSeatKeymap(devices.display, seat, seatVersion)) return fail();
  // The keyboard made last is the one in use until another sends: the keys one.
  devices.textKeyboard =
      zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboardManager, seat);
  devices.keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboardManager, seat);
  // Bound to no output, absolute motion spans the whole layout of outputs.
  devices.pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointerManager, seat);
  // A compositor that refuses the devices says so before this round trip ends.
  if (wl_display_roundtrip(devices.display) < 0) return fail();
  // Without another keyboard, the agent's is the one in use now, with the
  // keymap the compositor gave it (sway: its input configuration).
  if (!seatHadKeyboard && (seatCapabilities & WL_SEAT_CAPABILITY_KEYBOARD) &&
      !readSeatKeymap(devices.display, seat, seatVersion)) {
    return fail();
  }
  swayConnect();
  if (!loadLayoutKeymap()) return fail();
  // Sent, not waited for: the compositor compiles the keymap while the agent starts.
  sendLayoutKeymap();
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
  if (waylandDevices() == nullptr) return;
  startWatch(watch, wl_display_get_fd(devices.display), dispatchConnection, lostCallback);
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
  if (!sendToCompositor(devices.display)) lost = true;
}

bool waylandSettle() {
  if (waylandDevices() == nullptr) return false;
  queued = 0;
  if (settleWithCompositor(devices.display)) return true;
  lost = true;
  return false;
}

void waylandClose() {
  if (waylandDevices() == nullptr) return;
  waylandReleaseHeld();
  zwp_virtual_keyboard_v1_destroy(devices.keyboard);
  zwp_virtual_keyboard_v1_destroy(devices.textKeyboard);
  zwlr_virtual_pointer_v1_destroy(devices.pointer);
  dropKeyboard();
  dropOutputs();
  swayClose();
  // Everything sent is processed, and the devices gone, before the process ends.
  waylandSettle();
  wl_display_disconnect(devices.display);
  devices = {};
}

}  // namespace hidagent
