// Connection handling for the KDE backend, and the permission check: the
// agent may post input when WAYLAND_DISPLAY names a compositor that offers
// it the fake input global (KWin does to clients its desktop file lets in).
#include "platform/kde/connection.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "platform/kde/backend.h"
#include "platform/kde/keymap.h"
#include "platform/kde/layout.h"
#include "platform/linux/connection_watch.h"
#include "platform/wayland/display.h"
#include "platform/wayland/outputs.h"
#include "xdg-output-client.h"

namespace hidagent {

namespace {

// libwayland-client's fixed buffer holds 4096 bytes; the largest request the
// agent queues is under 24 bytes.
constexpr int kRequestsBeforeSending = 64;
// The version that brings absolute motion and keys.
constexpr uint32_t kFakeInputVersion = 4;

wl_display* display;
org_kde_kwin_fake_input* fakeInput;
wl_registry* registry;
wl_seat* seat;
bool connectedOnce;
bool lost;
ConnectionWatch watch;
int queued;

// libwayland reports to standard error, which the agent never writes.
void quiet(const char*, va_list) {}

void global(void*, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && seat == nullptr) {
    seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
    addOutput(registry, name, version);
  } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
    bindOutputManager(registry, name);
  } else if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 &&
             version >= kFakeInputVersion && fakeInput == nullptr) {
    fakeInput = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, kFakeInputVersion));
  }
}

void globalRemove(void*, wl_registry*, uint32_t name) { removeOutput(name); }

const wl_registry_listener registryListener = {global, globalRemove};

bool fail() {
  dropOutputs();
  dropKdeKeymap();
  if (fakeInput != nullptr) org_kde_kwin_fake_input_destroy(fakeInput);
  if (seat != nullptr) wl_seat_destroy(seat);
  if (registry != nullptr) wl_registry_destroy(registry);
  if (display != nullptr) wl_display_disconnect(display);
  display = nullptr;
  fakeInput = nullptr;
  seat = nullptr;
  registry = nullptr;
  return false;
}

// KWin is gone or no longer answers: nothing more is sent to it, and the
// user's keyboard configuration is put back at once.
void loseConnection() {
  lost = true;
  restoreUserLayout();
}

void noticeLoss() {
  loseConnection();
  tellLoss(watch);
}

// The connection's descriptor became readable: events to dispatch (a new
// keymap, outputs changing), or KWin went away.
void dispatchConnection() {
  if (!dispatchFromCompositor(display)) noticeLoss();
}

}  // namespace

bool kdeConnect() {
  if (connectedOnce) return fakeInput != nullptr;
  connectedOnce = true;
  const char* name = std::getenv("WAYLAND_DISPLAY");
  // No compositor named means none; libwayland would otherwise guess "wayland-0".
  if (name == nullptr || *name == '\0') return false;
  wl_log_set_handler_client(quiet);
  // The library's protocol trace goes to standard error, which the agent never writes.
  unsetenv("WAYLAND_DEBUG");
  display = wl_display_connect(name);
  if (display == nullptr) return false;
  registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registryListener, nullptr);
  // The first round trip lists the globals, the second brings the outputs'
  // logical places and the seat keyboard's keymap.
  if (wl_display_roundtrip(display) < 0 || fakeInput == nullptr || seat == nullptr) return fail();
  org_kde_kwin_fake_input_authenticate(fakeInput, "hidagent",
                                       "drives the keyboard and pointer for its controller");
  watchKdeKeymap(seat);
  if (wl_display_roundtrip(display) < 0 || !kdeKeymapKnown()) return fail();
  return true;
}

org_kde_kwin_fake_input* kdeFakeInput() {
  return display != nullptr && !lost ? fakeInput : nullptr;
}

bool kdeConnected() {
  if (kdeFakeInput() == nullptr) return false;
  if (wl_display_get_error(display) != 0) loseConnection();
  return !lost;
}

void kdeWatchConnection(void (*lostCallback)()) {
  if (kdeFakeInput() == nullptr) return;
  startWatch(watch, wl_display_get_fd(display), dispatchConnection, lostCallback);
}

void kdeSendSoon() {
  if (++queued >= kRequestsBeforeSending) kdeSendNow();
}

void kdeSendNow() {
  if (kdeFakeInput() == nullptr) return;
  queued = 0;
  if (!sendToCompositor(display)) loseConnection();
}

bool kdeSettle() {
  if (kdeFakeInput() == nullptr) return false;
  queued = 0;
  if (settleWithCompositor(display)) return true;
  loseConnection();
  return false;
}

void kdeClose() {
  if (kdeFakeInput() == nullptr) return restoreUserLayout();
  // KWin keeps what a client held after it leaves: everything is let go first.
  kdeReleaseHeld();
  org_kde_kwin_fake_input_destroy(fakeInput);
  dropKdeKeymap();
  dropOutputs();
  kdeSettle();
  wl_display_disconnect(display);
  display = nullptr;
  fakeInput = nullptr;
}

}  // namespace hidagent
