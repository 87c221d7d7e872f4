#include "gnome_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace hidagent::testing {

namespace {

// A session bus that lets in whoever connects: the test, the agent, mutter.
const char kBusConfig[] =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%s/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Runs `argv` with the session's folder as home and runtime directory and
// its bus as the session bus and as the system bus, where mutter finds the
// locale service; its output goes to the folder's `log`.
pid_t spawn(const GnomeSession& session, const std::vector<std::string>& argv) {
  const std::string& directory = session.mutter.directory;
  const std::string& bus = session.mutter.busAddress;
  return testing::spawn(argv[0], {argv.begin() + 1, argv.end()},
                        {"PATH=/usr/bin:/bin", "HOME=" + directory, "XDG_RUNTIME_DIR=" + directory,
                         "DBUS_SESSION_BUS_ADDRESS=" + bus, "DBUS_SYSTEM_BUS_ADDRESS=" + bus},
                        directory + "/log");
}

// Waits until a Unix socket at `path` accepts connections.
bool waitForListener(const std::string& path, pid_t pid) {
  double deadline = now() + 10;
  while (now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    bool listening = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (listening) return true;
    usleep(10000);
  }
  return false;
}

// Waits until `name` has an owner on the session's bus.
bool waitForName(const GnomeSession& session, const char* name, pid_t pid) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return false;
  bool owned = false;
  if (sd_bus_set_address(bus, session.mutter.busAddress.c_str()) >= 0 &&
      sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0) {
    double deadline = now() + 10;
    while (!owned && now() < deadline && waitpid(pid, nullptr, WNOHANG) != pid) {
      sd_bus_message* reply = nullptr;
      int has = 0;
      if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                             name) >= 0) {
        sd_bus_message_read(reply, "b", &has);
        sd_bus_message_unref(reply);
      }
      owned = has != 0;
      if (!owned) usleep(10000);
    }
  }
  sd_bus_flush_close_unref(bus);
  return owned;
}

}  // namespace

GnomeSession startMutter(const std::vector<std::string>& monitors, const std::string& layout) {
  GnomeSession session;
  char path[] = "/tmp/hidagent-gnome-XXXXXX";
  if (mkdtemp(path) == nullptr) return session;
  session.mutter.directory = path;
  session.mutter.busAddress = "unix:path=" + session.mutter.directory + "/bus";
  std::string config = session.mutter.directory + "/bus.conf";
  if (FILE* file = std::fopen(config.c_str(), "w")) {
    std::fprintf(file, kBusConfig, path);
    std::fclose(file);
  }
  session.mutter.bus = spawn(session, {"dbus-daemon", "--nofork", "--config-file=" + config});
  if (!waitForListener(session.mutter.directory + "/bus", session.mutter.bus)) {
    stopMutter(session);
    return session;
  }
  // Plain mutter takes its layout from the system's locale service; this one
  // stands in for the machine's own.
  session.locale = spawn(session, {HIDAGENT_LOCALE1_STUB, session.mutter.busAddress, layout});
  if (!waitForName(session, "org.freedesktop.locale1", session.locale)) {
    stopMutter(session);
    return session;
  }
  // Screen cast streams, which absolute motion needs, are PipeWire streams.
  session.pipewire = spawn(session, {"pipewire"});
  if (!waitForListener(session.mutter.directory + "/pipewire-0", session.pipewire)) {
    stopMutter(session);
    return session;
  }
  std::vector<std::string> argv = {"mutter", "--headless", "--wayland", "--no-x11"};
  for (const std::string& size : monitors) {
    argv.push_back("--virtual-monitor");
    argv.push_back(size);
  }
  pid_t mutter = spawn(session, argv);
  session.mutter.pid = mutter;
  session.mutter.socket = session.mutter.directory + "/wayland-0";
  if (!waitForListener(session.mutter.socket, mutter) ||
      !waitForName(session, "org.gnome.Mutter.RemoteDesktop", mutter)) {
    stopMutter(session);
    session.mutter.pid = -1;
  }
  return session;
}

void stopMutter(GnomeSession& session) {
  endChild(session.mutter.pid);
  session.mutter.pid = -1;
  endChild(session.pipewire);
  endChild(session.locale);
  session.pipewire = session.locale = -1;
  // The bus and the folder go with the compositor.
  stopCompositor(session.mutter);
}

std::vector<std::string> gnomeEnvironment(const GnomeSession& session) {
  return {"WAYLAND_DISPLAY=" + session.mutter.socket,
          "DBUS_SESSION_BUS_ADDRESS=" + session.mutter.busAddress, "DISPLAY"};
}

}  // namespace hidagent::testing
