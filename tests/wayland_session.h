// A private compositor for a test, and an independent client that watches
// what input arrives (wayland_observer.cpp, run as its own process).
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent_process.h"

namespace hidagent::testing {

struct Compositor {
  pid_t pid = -1;
  std::string directory;  // its private runtime directory, removed when it stops
  std::string socket;     // the absolute path of its socket, for WAYLAND_DISPLAY
  pid_t bus = -1;         // a private session bus, where the compositor has one
  std::string busAddress;
  std::string configHome;  // its XDG_CONFIG_HOME, where it has one
};

// Starts `program` (a path, or a name looked up in the PATH of
// `environment`) with `args` and exactly `environment`, its input from
// /dev/null and its output to `log`; it is ended with the test.
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& environment, const std::string& log);
// Ends a child with SIGTERM, or SIGKILL when it has not ended within 5 s.
void endChild(pid_t pid);

// True when `program` is found on PATH.
bool onPath(const std::string& program);

// Starts a headless sway (as the user nobody when run as root, since sway
// refuses root) with `outputs` outputs of 1280 by 720 (HEADLESS-1, ...) and
// the lines of `config` in its configuration; pid stays -1 when it could not start.
Compositor startSway(const std::string& config = "", int outputs = 1);
// KWin's settings for a test.
struct KwinSettings {
  int outputs = 1;
  // Whether every client is offered fake input; else only those its desktop
  // files let in (in the applications folder of the runtime directory's data home).
  bool permitted = true;
  // Whether the user's XKB folder exists as KWin starts, which KWin reads
  // layouts of the user's own from only then.
  bool xkbFolder = true;
  // What is in kxkbrc as KWin starts; none: no such file.
  std::optional<std::string> kxkbrc;
};

// Starts a headless KWin, as the user running the tests, with its own
// session bus and configuration folder, and outputs of 1024 by 768 side by
// side; pid stays -1 when it could not start.
Compositor startKwin(const KwinSettings& settings = {});
// The environment an agent needs to reach `compositor`: its socket, bus and configuration.
std::vector<std::string> compositorEnvironment(const Compositor& compositor);

// Starts a compositor that offers none of the virtual device managers.
Compositor startBareCompositor();
void stopCompositor(Compositor& compositor);

// The path of sway's IPC socket, for SWAYSOCK; empty when there is none.
std::string swaySocket(const Compositor& compositor);
// Runs a sway command through swaymsg; false when it failed.
bool swaymsg(const Compositor& compositor, const std::string& command);

// Starts the watching client on `compositor` and waits until its window is
// mapped; its pid is -1 when it did not get there. The seat has a keyboard and
// a pointer only once a device exists: see waitForDevices.
// `arguments` go to the client (--output N, --keep-modifiers, --slow-keymaps).
AgentProcess startWaylandObserver(const Compositor& compositor,
                                  const std::vector<std::string>& arguments = {});
void stopWaylandObserver(AgentProcess& observer);

// Waits until the observer has a focused keyboard and a pointer (made when
// the agent's devices appeared); false when they did not come.
bool waitForDevices(AgentProcess& observer);
// Waits until the observer has printed each of `lines`; false when they did not come.
bool waitForLines(AgentProcess& observer, std::set<std::string> lines);

// The observer's lines that start with one of `kinds` ("key", "motion", ...).
std::vector<std::string> only(const std::vector<std::string>& lines,
                              std::initializer_list<std::string> kinds);

// The keys and buttons a client sees down after all of `lines` ("key 42", "button 272").
std::set<std::string> heldAfter(const std::vector<std::string>& lines);

// The observer's lines until none has come for `quiet` seconds (for 60 s at most).
std::vector<std::string> collectLines(AgentProcess& observer, double quiet = 0.4);

}  // namespace hidagent::testing
