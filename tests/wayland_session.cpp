#include "wayland_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "agent_process.h"

namespace hidagent::testing {

namespace {

// A fresh private runtime directory, owned by `uid` when it is not ours.
std::string makeRuntimeDirectory(uid_t uid, gid_t gid) {
  char path[] = "/tmp/hidagent-wayland-XXXXXX";
  if (mkdtemp(path) == nullptr) return "";
  if (chown(path, uid, gid) != 0 || chmod(path, 0700) != 0) return "";
  return path;
}

// The compositor's socket once it exists: a "wayland-N" that is not a lock file.
std::string waitForSocket(const std::string& directory, pid_t pid) {
  double deadline = now() + 10;
  while (now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return "";
    if (DIR* dir = opendir(directory.c_str())) {
      std::string found;
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos) {
          found = directory + "/" + name;
        }
      }
      closedir(dir);
      if (!found.empty()) return found;
    }
    usleep(10000);
  }
  return "";
}

}  // namespace

bool onPath(const std::string& program) {
  const char* path = getenv("PATH");
  std::string rest = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t colon = rest.find(':', start);
    std::string dir = rest.substr(start, colon == std::string::npos ? colon : colon - start);
    if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) return false;
    start = colon + 1;
  }
}

Compositor startSway(const std::string& extraConfig, int outputs) {
  uid_t uid = getuid();
  gid_t gid = getgid();
  // sway refuses to run as root; nobody runs it then.
  if (uid == 0) {
    passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) return {};
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
  }
  Compositor compositor;
  compositor.directory = makeRuntimeDirectory(uid, gid);
  if (compositor.directory.empty()) return {};
  std::string config = compositor.directory + "/config";
  if (FILE* file = std::fopen(config.c_str(), "w")) {
    // No bar, no background, no Xwayland: bare outputs for fullscreen windows.
    std::fputs("xwayland disable\n", file);
    std::fputs(extraConfig.c_str(), file);
    std::fclose(file);
  }
  pid_t pid = fork();
  if (pid == 0) {
    int log = open((compositor.directory + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(log, 1);
    dup2(log, 2);
    if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
      _exit(126);
    }
    // A test that is killed takes its compositor along (set after the change of user, which clears
    // it).
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    clearenv();
    setenv("PATH", "/usr/bin:/bin", 1);
    setenv("HOME", compositor.directory.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", compositor.directory.c_str(), 1);
    setenv("WLR_BACKENDS", "headless", 1);
    setenv("WLR_HEADLESS_OUTPUTS", std::to_string(outputs).c_str(), 1);
    setenv("WLR_LIBINPUT_NO_DEVICES", "1", 1);
    setenv("WLR_RENDERER", "pixman", 1);
    execlp("sway", "sway", "-c", config.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  compositor.pid = pid;
  compositor.socket = waitForSocket(compositor.directory, pid);
  if (compositor.socket.empty()) stopCompositor(compositor);
  return compositor;
}

Compositor startBareCompositor() {
  Compositor compositor;
  compositor.directory = makeRuntimeDirectory(getuid(), getgid());
  if (compositor.directory.empty()) return {};
  AgentProcess server =
      startProcess(HIDAGENT_BARE_COMPOSITOR, {}, {"XDG_RUNTIME_DIR=" + compositor.directory});
  compositor.pid = server.pid;
  std::optional<std::string> name = readLine(server);
  closeInput(server);
  close(server.output);
  close(server.error);
  if (!name) {
    stopCompositor(compositor);
    return compositor;
  }
  compositor.socket = compositor.directory + "/" + *name;
  return compositor;
}

void endChild(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  double deadline = now() + 5;
  while (waitpid(pid, nullptr, WNOHANG) != pid) {
    if (now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return;
    }
    usleep(5000);
  }
}

pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& environment, const std::string& log) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  int null = open("/dev/null", O_RDONLY);
  dup2(null, 0);
  dup2(out, 1);
  dup2(out, 2);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  clearenv();
  for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execvp(program.c_str(), argv.data());
  _exit(127);
}

Compositor startKwin(const KwinSettings& settings) {
  Compositor compositor;
  compositor.directory = makeRuntimeDirectory(getuid(), getgid());
  if (compositor.directory.empty()) return {};
  const std::string& dir = compositor.directory;
  compositor.configHome = dir + "/config";
  std::error_code failed;
  std::filesystem::create_directories(compositor.configHome, failed);
  std::filesystem::create_directories(dir + "/data/applications", failed);
  if (settings.xkbFolder)
    std::filesystem::create_directories(compositor.configHome + "/xkb", failed);
  if (settings.kxkbrc) {
    if (FILE* file = std::fopen((compositor.configHome + "/kxkbrc").c_str(), "w")) {
      std::fputs(settings.kxkbrc->c_str(), file);
      std::fclose(file);
    }
  }
  // The packaged binary carries a file capability that not every system
  // grants; a plain copy runs anywhere. KWin takes its own platform plugin
  // only under its own name.
  std::filesystem::create_directories(dir + "/bin", failed);
  std::string kwin = dir + "/bin/kwin_wayland";
  std::filesystem::copy_file("/usr/bin/kwin_wayland", kwin, failed);
  if (failed) {
    stopCompositor(compositor);
    return compositor;
  }
  compositor.busAddress = "unix:path=" + dir + "/bus";
  compositor.bus =
      spawn("/usr/bin/dbus-daemon",
            {"--session", "--nofork", "--nopidfile", "--address=" + compositor.busAddress},
            {"PATH=/usr/bin:/bin"}, dir + "/log");
  double deadline = now() + 10;
  while (access((dir + "/bus").c_str(), F_OK) != 0 && now() < deadline) usleep(5000);
  std::vector<std::string> environment = {
      "PATH=/usr/bin:/bin",
      "HOME=" + dir,
      "XDG_RUNTIME_DIR=" + dir,
      "XDG_CONFIG_HOME=" + compositor.configHome,
      "XDG_DATA_HOME=" + dir + "/data",
      "DBUS_SESSION_BUS_ADDRESS=" + compositor.busAddress,
      // The software renderer: no GPU is needed.
      "KWIN_COMPOSE=Q",
  };
  if (settings.permitted) environment.push_back("KWIN_WAYLAND_NO_PERMISSION_CHECKS=1");
  compositor.pid = spawn(kwin,
                         {"--virtual", "--no-lockscreen", "--no-global-shortcuts",
                          "--no-kactivities", "--socket", "wayland-kwin", "--width", "1024",
                          "--height", "768", "--output-count", std::to_string(settings.outputs)},
                         environment, dir + "/log");
  compositor.socket = waitForSocket(dir, compositor.pid);
  if (compositor.socket.empty()) stopCompositor(compositor);
  return compositor;
}

std::vector<std::string> compositorEnvironment(const Compositor& compositor) {
  return {"WAYLAND_DISPLAY=" + compositor.socket, "DISPLAY",
          "DBUS_SESSION_BUS_ADDRESS=" + compositor.busAddress,
          "XDG_CONFIG_HOME=" + compositor.configHome};
}

void stopCompositor(Compositor& compositor) {
  endChild(compositor.pid);
  compositor.pid = -1;
  endChild(compositor.bus);
  compositor.bus = -1;
  if (!compositor.directory.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(compositor.directory, ignored);
  }
  compositor.directory.clear();
}

std::string swaySocket(const Compositor& compositor) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(compositor.directory, ignored)) {
    if (entry.path().filename().string().rfind("sway-ipc.", 0) == 0) return entry.path();
  }
  return "";
}

bool swaymsg(const Compositor& compositor, const std::string& command) {
  AgentProcess process = startProcess("swaymsg", {"-q", "-s", swaySocket(compositor), command}, {});
  closeInput(process);
  bool succeeded = waitForExit(process, 5) == 0;
  close(process.output);
  close(process.error);
  return succeeded;
}

AgentProcess startWaylandObserver(const Compositor& compositor,
                                  const std::vector<std::string>& arguments) {
  AgentProcess observer =
      startProcess(HIDAGENT_WAYLAND_OBSERVER, arguments, {"WAYLAND_DISPLAY=" + compositor.socket});
  for (;;) {
    std::optional<std::string> line = readLine(observer, 10);
    if (!line) {
      stopWaylandObserver(observer);
      return observer;
    }
    if (*line == "ready") break;
  }
  return observer;
}

void stopWaylandObserver(AgentProcess& observer) {
  if (observer.pid <= 0) return;
  kill(observer.pid, SIGTERM);
  waitForExit(observer, 5);
  if (observer.output >= 0) close(observer.output);
  if (observer.error >= 0) close(observer.error);
  observer.output = observer.error = -1;
  observer.pid = -1;
}

bool waitForLines(AgentProcess& observer, std::set<std::string> lines) {
  while (!lines.empty()) {
    std::optional<std::string> line = readLine(observer, 10);
    if (!line) return false;
    lines.erase(*line);
  }
  return true;
}

bool waitForDevices(AgentProcess& observer) {
  if (!waitForLines(observer, {"keyboard", "pointer"})) return false;
  // The keymap and modifiers that come with the focus are not input under test.
  collectLines(observer, 0.1);
  return true;
}

std::vector<std::string> only(const std::vector<std::string>& lines,
                              std::initializer_list<std::string> kinds) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    for (const std::string& kind : kinds) {
      if (line.rfind(kind + " ", 0) == 0) out.push_back(line);
    }
  }
  return out;
}

std::set<std::string> heldAfter(const std::vector<std::string>& lines) {
  std::map<std::string, bool> down;
  for (const std::string& line : only(lines, {"key", "button"})) {
    std::istringstream words(line);
    std::string kind, code;
    int pressed;
    words >> kind >> code >> pressed;
    down[kind + " " + code] = pressed == 1;
  }
  std::set<std::string> held;
  for (const auto& [name, isDown] : down) {
    if (isDown) held.insert(name);
  }
  return held;
}

std::vector<std::string> collectLines(AgentProcess& observer, double quiet) {
  constexpr double kLongest = 60;  // seconds: a stream that never ends still returns
  std::vector<std::string> lines;
  for (double end = now() + kLongest; now() < end;) {
    std::optional<std::string> line = readLine(observer, quiet);
    if (!line) break;
    lines.push_back(*line);
  }
  return lines;
}

}  // namespace hidagent::testing
