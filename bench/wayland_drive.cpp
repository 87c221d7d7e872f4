// Measures the agent on a private headless sway as a controller sees it:
// pointer moves and text characters per second until a client has received
// them, beside wtype for text. Prints Markdown table rows.
//
//   hidagent_wayland_drive AGENT
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../tests/agent_process.h"
#include "../tests/wayland_session.h"
#include "watched_drive.h"
#include "workloads.h"

using namespace hidagent::testing;
using namespace hidagent::bench;

namespace {

// The last character of every text run, found nowhere else in it.
const char kMarker[] = "~";
const char kMarkerSeen[] = " 1 asciitilde 0x7e -";

double rate(double count, double seconds) { return seconds > 0 ? count / seconds : 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s AGENT\n", argv[0]);
    return 2;
  }
  Compositor sway = startSway();
  if (sway.pid <= 0) {
    std::fprintf(stderr, "sway did not start\n");
    return 1;
  }
  AgentProcess observer = startWaylandObserver(sway);
  const long kMoves = 20000, kTexts = 1000, kPeerCharacters = 2000;

  AgentProcess agent = startProcess(argv[1], {}, {"WAYLAND_DISPLAY=" + sway.socket, "DISPLAY"});
  readLine(agent);
  waitForDevices(observer);
  std::string moves;
  char line[128];
  for (long i = 0; i < kMoves; i++) {
    if (i % 1000 == 0) moves += kHeartbeat;
    std::snprintf(line, sizeof line, "{\"type\":\"pointer\",\"x\":%ld,\"y\":%ld,\"buttons\":0}\n",
                  100 + i % 500, 100 + (i / 500) % 400);
    moves += line;
  }
  moves += "{\"type\":\"pointer\",\"x\":1000,\"y\":700,\"buttons\":0}\n";
  double moveSeconds = drive(agent, observer, moves, "motion 1000 700");

  std::string texts;
  for (long i = 0; i < kTexts; i++) {
    if (i % 100 == 0) texts += kHeartbeat;
    texts += "{\"type\":\"text\",\"text\":\"" + kText100 + "\"}\n";
  }
  texts += std::string("{\"type\":\"text\",\"text\":\"") + kMarker + "\"}\n";
  double textSeconds = drive(agent, observer, texts, kMarkerSeen);
  closeInput(agent);
  waitForExit(agent);
  collectLines(observer, 0.2);

  // wtype types its argument and exits; the run ends when the client has the last character.
  std::string peerText;
  while (peerText.size() + 1 < kPeerCharacters) peerText += kText100;
  peerText = peerText.substr(0, kPeerCharacters - 1) + kMarker;
  double start = now();
  AgentProcess wtype = startProcess("wtype", {peerText}, {"WAYLAND_DISPLAY=" + sway.socket});
  double peerSeconds = until(observer, start, kMarkerSeen);
  waitForExit(wtype, 60);

  // Start-up: exec to the ready record, with the devices made and the keymap sent.
  std::vector<double> startups;
  for (int i = 0; i < 50; i++) {
    double begin = now();
    AgentProcess process = startProcess(argv[1], {}, {"WAYLAND_DISPLAY=" + sway.socket, "DISPLAY"});
    readLine(process);
    startups.push_back(now() - begin);
    closeInput(process);
    waitForExit(process);
  }
  std::sort(startups.begin(), startups.end());

  std::printf("| program | pointer moves/s | text characters/s |\n|---|---|---|\n");
  std::printf("| hidagent | %.0f | %.0f |\n", rate(kMoves + 1, moveSeconds),
              rate(kTexts * 100 + 1, textSeconds));
  std::printf("| wtype | - | %.0f |\n", rate(kPeerCharacters, peerSeconds));
  std::printf("\nStart-up on Wayland, exec to the ready record: %.2f ms (median of 50).\n",
              startups[startups.size() / 2] * 1e3);
  stopWaylandObserver(observer);
  stopCompositor(sway);
  return 0;
}
