// The remote desktop and screen cast sessions, through sd-bus. Input calls go
// out without waiting; their answers are counted as they come, so a sync
// knows when mutter has handled every event sent before it. An event mutter
// refuses, like a bus or a session that closes, counts as the connection lost:
// nothing is dropped silently.
#include "platform/gnome/session.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdarg>

#include "platform/linux/connection_watch.h"

namespace hidagent {

namespace {

constexpr char kRemoteDesktopName[] = "org.gnome.Mutter.RemoteDesktop";
constexpr char kRemoteDesktopSession[] = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr char kScreenCastName[] = "org.gnome.Mutter.ScreenCast";
constexpr char kScreenCastSession[] = "org.gnome.Mutter.ScreenCast.Session";
constexpr char kDisplayConfigName[] = "org.gnome.Mutter.DisplayConfig";

// How long a call may wait for mutter before it counts as gone.
constexpr uint64_t kCallTimeoutMicroseconds = 5'000'000;
// Calls sent but not answered at most: the bus daemon limits how many replies
// a connection may await, and a flood waits for mutter rather than piling up.
constexpr int kMostPending = 100;
// The logical layout mode of GetCurrentState: monitors scaled in the layout.
constexpr uint32_t kLogicalLayoutMode = 2;

sd_bus* bus;
std::string remoteSession;
std::string castSession;
std::vector<StreamMonitor> monitors;
int pending;
bool lost;
ConnectionWatch watch;

void noticeLoss() {
  lost = true;
  tellLoss(watch);
}

int answered(sd_bus_message* reply, void*, sd_bus_error*) {
  pending--;
  if (sd_bus_message_is_method_error(reply, nullptr)) lost = true;
  return 0;
}

int closed(sd_bus_message*, void*, sd_bus_error*) {
  lost = true;
  return 0;
}

// Handles what has arrived; false once the bus is gone.
bool process() {
  int r;
  while ((r = sd_bus_process(bus, nullptr)) > 0) {
  }
  if (r < 0) lost = true;
  return !lost;
}

// Waits for the next message; false when none came in time or the bus is gone.
bool awaitMessage() {
  int r = sd_bus_wait(bus, kCallTimeoutMicroseconds);
  if (r <= 0 && r != -EINTR) lost = true;
  return !lost;
}

void dispatchBus() {
  process();
  if (lost) noticeLoss();
}

// A call answered before going on, with its reply; nullptr when it failed.
sd_bus_message* call(const char* destination, const char* path, const char* interface,
                     const char* member, const char* types, ...) {
  sd_bus_message* message = nullptr;
  sd_bus_message* reply = nullptr;
  if (sd_bus_message_new_method_call(bus, &message, destination, path, interface, member) < 0) {
    return nullptr;
  }
  va_list arguments;
  va_start(arguments, types);
  int r = types != nullptr ? sd_bus_message_appendv(message, types, arguments) : 0;
  va_end(arguments);
  if (r >= 0) r = sd_bus_call(bus, message, kCallTimeoutMicroseconds, nullptr, &reply);
  sd_bus_message_unref(message);
  return r >= 0 ? reply : nullptr;
}

// Reads one object path from a reply and frees it; empty when there was none.
std::string takePath(sd_bus_message* reply) {
  const char* path = nullptr;
  std::string result;
  if (reply != nullptr && sd_bus_message_read(reply, "o", &path) >= 0) result = path;
  sd_bus_message_unref(reply);
  return result;
}

struct LogicalMonitor {
  std::string connector;  // the first of its monitors; mirrored ones share the place
  int32_t x, y;
  double scale;
  bool primary;
};

// The logical monitors and the layout mode, from the display configuration.
bool readLayout(std::vector<LogicalMonitor>& logical, uint32_t& layoutMode) {
  sd_bus_message* reply = call(kDisplayConfigName, "/org/gnome/Mutter/DisplayConfig",
                               kDisplayConfigName, "GetCurrentState", nullptr);
  if (reply == nullptr) return false;
  uint32_t serial;
  bool ok = sd_bus_message_read(reply, "u", &serial) >= 0 &&
            sd_bus_message_skip(reply, "a((ssss)a(siiddada{sv})a{sv})") >= 0 &&
            sd_bus_message_enter_container(reply, 'a', "(iiduba(ssss)a{sv})") >= 0;
  while (ok && sd_bus_message_enter_container(reply, 'r', "iiduba(ssss)a{sv}") > 0) {
    LogicalMonitor monitor{};
    uint32_t transform;
    int primary;
    const char* connector = nullptr;
    ok = sd_bus_message_read(reply, "iidub", &monitor.x, &monitor.y, &monitor.scale, &transform,
                             &primary) >= 0 &&
         sd_bus_message_enter_container(reply, 'a', "(ssss)") >= 0;
    const char *vendor, *product, *serialNumber, *name;
    while (ok &&
           sd_bus_message_read(reply, "(ssss)", &name, &vendor, &product, &serialNumber) > 0) {
      if (connector == nullptr) connector = name;
    }
    ok = ok && connector != nullptr && sd_bus_message_exit_container(reply) >= 0 &&
         sd_bus_message_skip(reply, "a{sv}") >= 0 && sd_bus_message_exit_container(reply) >= 0;
    if (!ok) break;
    monitor.connector = connector;
    monitor.primary = primary != 0;
    logical.push_back(monitor);
  }
  ok = ok && sd_bus_message_exit_container(reply) >= 0 &&
       sd_bus_message_enter_container(reply, 'a', "{sv}") >= 0;
  layoutMode = kLogicalLayoutMode;
  const char* key;
  while (ok && sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
    if (sd_bus_message_read(reply, "s", &key) < 0) break;
    if (std::string(key) == "layout-mode") {
      ok = sd_bus_message_read(reply, "v", "u", &layoutMode) >= 0;
    } else {
      ok = sd_bus_message_skip(reply, "v") >= 0;
    }
    sd_bus_message_exit_container(reply);
  }
  sd_bus_message_unref(reply);
  // The primary monitor first, as the agent reports screens.
  std::stable_partition(logical.begin(), logical.end(),
                        [](const LogicalMonitor& monitor) { return monitor.primary; });
  return ok && !logical.empty();
}

// Where the stream's source lies and its size, in the compositor's logical layout.
bool readStreamPlace(StreamMonitor& monitor) {
  sd_bus_message* reply = nullptr;
  if (sd_bus_get_property(bus, kScreenCastName, monitor.stream.c_str(),
                          "org.gnome.Mutter.ScreenCast.Stream", "Parameters", nullptr, &reply,
                          "a{sv}") < 0) {
    return false;
  }
  bool hasPosition = false, hasSize = false;
  int32_t x, y, width, height;
  const char* key;
  bool ok = sd_bus_message_enter_container(reply, 'a', "{sv}") >= 0;
  while (ok && sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
    if (sd_bus_message_read(reply, "s", &key) < 0) break;
    std::string name = key;
    if (name == "position") {
      hasPosition = ok = sd_bus_message_read(reply, "v", "(ii)", &x, &y) >= 0;
    } else if (name == "size") {
      hasSize = ok = sd_bus_message_read(reply, "v", "(ii)", &width, &height) >= 0;
    } else {
      ok = sd_bus_message_skip(reply, "v") >= 0;
    }
    sd_bus_message_exit_container(reply);
  }
  sd_bus_message_unref(reply);
  if (!ok || !hasPosition || !hasSize) return false;
  monitor.bounds = {static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
                    static_cast<double>(height)};
  return true;
}

bool fail() {
  if (bus != nullptr) sd_bus_flush_close_unref(bus);
  bus = nullptr;
  monitors.clear();
  return false;
}

}  // namespace

bool openSession() {
  if (sd_bus_open_user(&bus) < 0) return fail();
  remoteSession = takePath(call(kRemoteDesktopName, "/org/gnome/Mutter/RemoteDesktop",
                                kRemoteDesktopName, "CreateSession", nullptr));
  if (remoteSession.empty()) return fail();
  char* id = nullptr;
  if (sd_bus_get_property_string(bus, kRemoteDesktopName, remoteSession.c_str(),
                                 kRemoteDesktopSession, "SessionId", nullptr, &id) < 0) {
    return fail();
  }
  // Streams of a screen cast tied to the remote desktop session are what
  // absolute motion is relative to; they start and stop with it.
  castSession = takePath(call(kScreenCastName, "/org/gnome/Mutter/ScreenCast", kScreenCastName,
                              "CreateSession", "a{sv}", 1, "remote-desktop-session-id", "s", id));
  free(id);
  std::vector<LogicalMonitor> logical;
  uint32_t layoutMode;
  if (castSession.empty() || !readLayout(logical, layoutMode)) return fail();
  for (const LogicalMonitor& place : logical) {
    StreamMonitor monitor{};
    monitor.stream = takePath(call(kScreenCastName, castSession.c_str(), kScreenCastSession,
                                   "RecordMonitor", "sa{sv}", place.connector.c_str(), 0));
    if (monitor.stream.empty()) return fail();
    // In the logical layout a stream counts the monitor's own pixels.
    monitor.scale = layoutMode == kLogicalLayoutMode ? place.scale : 1;
    monitors.push_back(monitor);
  }
  if (sd_bus_match_signal(bus, nullptr, kRemoteDesktopName, remoteSession.c_str(),
                          kRemoteDesktopSession, "Closed", closed, nullptr) < 0) {
    return fail();
  }
  // Mutter leaving the bus ends the session without a signal of the session's own.
  if (sd_bus_add_match(bus, nullptr,
                       "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',"
                       "arg0='org.gnome.Mutter.RemoteDesktop'",
                       closed, nullptr) < 0) {
    return fail();
  }
  sd_bus_message* started =
      call(kRemoteDesktopName, remoteSession.c_str(), kRemoteDesktopSession, "Start", nullptr);
  if (started == nullptr) return fail();
  sd_bus_message_unref(started);
  for (StreamMonitor& monitor : monitors) {
    if (!readStreamPlace(monitor)) return fail();
  }
  return true;
}

bool sessionLive() { return bus != nullptr && !lost; }

void watchSession(void (*lostCallback)()) {
  if (!sessionLive()) return;
  startWatch(watch, sd_bus_get_fd(bus), dispatchBus, lostCallback);
}

void notifySession(const char* member, const char* types, ...) {
  if (!sessionLive()) return;
  while (pending >= kMostPending && process()) {
    if (pending >= kMostPending && !awaitMessage()) return;
  }
  sd_bus_message* message = nullptr;
  if (sd_bus_message_new_method_call(bus, &message, kRemoteDesktopName, remoteSession.c_str(),
                                     kRemoteDesktopSession, member) < 0) {
    lost = true;
    return;
  }
  va_list arguments;
  va_start(arguments, types);
  int r = sd_bus_message_appendv(message, types, arguments);
  va_end(arguments);
  if (r >= 0)
    r = sd_bus_call_async(bus, nullptr, message, answered, nullptr, kCallTimeoutMicroseconds);
  sd_bus_message_unref(message);
  if (r < 0) {
    lost = true;
    return;
  }
  pending++;
}

void flushSession() {
  if (sessionLive() && sd_bus_flush(bus) < 0) lost = true;
}

bool settleSession() {
  flushSession();
  while (sessionLive() && process() && pending > 0) {
    if (!awaitMessage()) break;
  }
  return sessionLive();
}

bool sessionLockState(const char* property) {
  int on = 0;
  if (!sessionLive()) return false;
  if (sd_bus_get_property_trivial(bus, kRemoteDesktopName, remoteSession.c_str(),
                                  kRemoteDesktopSession, property, nullptr, 'b', &on) < 0) {
    return false;
  }
  return on != 0;
}

std::optional<double> sessionIdleTime() {
  if (!sessionLive()) return std::nullopt;
  sd_bus_message* reply = call("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                               "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr);
  uint64_t milliseconds;
  bool read = reply != nullptr && sd_bus_message_read(reply, "t", &milliseconds) >= 0;
  sd_bus_message_unref(reply);
  if (!read) return std::nullopt;
  return static_cast<double>(milliseconds) / 1000;
}

const std::vector<StreamMonitor>& sessionMonitors() { return monitors; }

void closeSession() {
  if (bus == nullptr) return;
  if (!lost) {
    settleSession();
    // Mutter would also stop the session when the connection closes.
    sd_bus_message* stopped =
        call(kRemoteDesktopName, remoteSession.c_str(), kRemoteDesktopSession, "Stop", nullptr);
    if (stopped != nullptr) sd_bus_message_unref(stopped);
  }
  sd_bus_flush_close_unref(bus);
  bus = nullptr;
  monitors.clear();
}

}  // namespace hidagent
