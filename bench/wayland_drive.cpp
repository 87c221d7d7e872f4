// Measures the agent on a private headless sway as a controller sees it:
// pointer moves and text characters per second until a client has received
// them (English, and CJK outside every layout), beside wtype for English
// text; with "gnome", the same on a private headless mutter, where wtype has
// no virtual keyboard to type with and text stays in the layout, and key
// presses too. Prints Markdown table rows.
//
//   hidagent_wayland_drive AGENT [gnome]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../tests/agent_process.h"
#include "../tests/command_lines.h"
#include "../tests/gnome_session.h"
#include "../tests/wayland_session.h"
#include "watched_drive.h"
#include "workloads.h"

using namespace hidagent::testing;
using namespace hidagent::bench;

namespace {

// The last character of every text run, found nowhere else in it, and typed
// without Shift in a US layout; the key at its place (50) ends the key run.
const char kMarker[] = "`";
const char kMarkerSeen[] = " 1 grave 0x60 -";

double rate(double count, double seconds) { return seconds > 0 ? count / seconds : 0; }

}  // namespace

int main(int argc, char** argv) {
  bool gnome = argc == 3 && std::string(argv[2]) == "gnome";
  if (argc != 2 && !gnome) {
    std::fprintf(stderr, "usage: %s AGENT [gnome]\n", argv[0]);
    return 2;
  }
  GnomeSession mutter;
  Compositor sway;
  std::vector<std::string> environment;
  if (gnome) {
    mutter = startMutter();
    sway = mutter.mutter;
    environment = gnomeEnvironment(mutter);
  } else {
    sway = startSway();
    environment = {"WAYLAND_DISPLAY=" + sway.socket, "DISPLAY"};
  }
  if (sway.pid <= 0) {
    std::fprintf(stderr, "the compositor did not start\n");
    return 1;
  }
  AgentProcess observer = startWaylandObserver(sway);
  const long kMoves = 20000, kKeys = 10000, kTexts = 1000, kPeerCharacters = 2000;

  AgentProcess agent = startProcess(argv[1], {}, environment);
  readLine(agent);
  if (gnome) {
    waitForLines(observer, {"keyboard"});
    collectLines(observer, 0.1);
  } else {
    waitForDevices(observer);
  }
  double moveSeconds = drive(agent, observer, pointerMoves(kMoves), "motion 1000 700");

  // Key presses and releases of A, then of the marker's key.
  std::string keys;
  for (long i = 0; i < kKeys; i++) {
    if (i % 1000 == 0) keys += kHeartbeat;
    keys += keyLine(0, true) + keyLine(0, false);
  }
  keys += keyLine(50, true) + keyLine(50, false);
  double keySeconds = gnome ? drive(agent, observer, keys, kMarkerSeen) : 0;

  std::string texts;
  for (long i = 0; i < kTexts; i++) {
    if (i % 100 == 0) texts += kHeartbeat;
    texts += "{\"type\":\"text\",\"text\":\"" + kText100 + "\"}\n";
  }
  texts += std::string("{\"type\":\"text\",\"text\":\"") + kMarker + "\"}\n";
  double textSeconds = drive(agent, observer, texts, kMarkerSeen);
  // CJK outside every layout, on wlroots: GNOME types only what the layout holds.
  std::vector<unsigned> cjk = distinctCjk(3000, 600, 27), cjkPressed;
  double cjkSeconds =
      gnome ? 0
            : drive(agent, observer,
                    textLines(cjk) + "{\"type\":\"text\",\"text\":\"" + kMarker + "\"}\n",
                    kMarkerSeen, &cjkPressed);
  closeInput(agent);
  waitForExit(agent);
  collectLines(observer, 0.2);

  // wtype types its argument and exits; the run ends when the client has the last character.
  double peerSeconds = 0;
  if (!gnome) {
    std::string peerText;
    while (peerText.size() + 1 < kPeerCharacters) peerText += kText100;
    peerText = peerText.substr(0, kPeerCharacters - 1) + kMarker;
    double start = now();
    AgentProcess wtype = startProcess("wtype", {peerText}, {"WAYLAND_DISPLAY=" + sway.socket});
    peerSeconds = until(observer, start, kMarkerSeen);
    waitForExit(wtype, 60);
  }

  // Start-up: exec to the ready record, with the devices made and the keymap read.
  std::vector<double> startups;
  for (int i = 0; i < (gnome ? 10 : 50); i++) {
    double begin = now();
    AgentProcess process = startProcess(argv[1], {}, environment);
    readLine(process);
    startups.push_back(now() - begin);
    closeInput(process);
    waitForExit(process);
  }
  std::sort(startups.begin(), startups.end());

  if (gnome) {
    std::printf(
        "| program | pointer moves/s | key events/s | text characters/s |\n|---|---|---|---|\n");
    std::printf("| hidagent | %.0f | %.0f | %.0f |\n", rate(kMoves + 1, moveSeconds),
                rate(2 * kKeys + 1, keySeconds), rate(kTexts * 100 + 1, textSeconds));
  } else {
    std::printf(
        "| program | pointer moves/s | English text characters/s | CJK characters/s, 3,000 of "
        "600 distinct |\n|---|---|---|---|\n");
    std::printf("| hidagent | %.0f | %.0f | %.0f, %s |\n", rate(kMoves + 1, moveSeconds),
                rate(kTexts * 100 + 1, textSeconds), rate(cjk.size() + 1, cjkSeconds),
                cjkPressed == cjk ? "exact" : "not exact");
    std::printf("| wtype | - | %.0f | - |\n", rate(kPeerCharacters, peerSeconds));
  }
  std::printf("\nStart-up on %s, exec to the ready record: %.2f ms (median of %zu).\n",
              gnome ? "GNOME" : "Wayland", startups[startups.size() / 2] * 1e3, startups.size());
  stopWaylandObserver(observer);
  if (gnome) {
    stopMutter(mutter);
  } else {
    stopCompositor(sway);
  }
  return 0;
}
