// Measures the Windows agent as the tests' receiver window gets its input,
// beside a raw SendInput loop of this program's own (the system's limit).
// The two take turns, several runs of each, so that both meet the same
// system; every wait for the receiver polls its pipe with no pause beyond
// yielding the processor, so that the harness bounds neither side.
// Prints Markdown table rows, each figure the median of the runs with their range:
//   | what | agent | raw SendInput | agent / raw |
// Moves: each waited for at the receiver before the next is sent, since the
// system merges moves queued together. Characters: 100-character texts,
// counted as the receiver's WM_CHAR messages until the last has arrived.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../tests/windows/process.h"
#include "workloads.h"

using namespace hidagent::testing;
using namespace hidagent::bench;

namespace {

constexpr int kRuns = 5;
constexpr int kMoves = 2000;
constexpr int kTexts = 30;
// How long one line of the receiver may take before the run counts as failed.
constexpr double kLineSeconds = 10;

Process receiver;

bool startsWith(const std::string& line, const std::string& prefix) {
  return line.compare(0, prefix.size(), prefix) == 0;
}

// The receiver's next line, or false once nothing came for kLineSeconds.
bool nextLine(std::string& line) {
  double deadline = now() + kLineSeconds;
  for (;;) {
    size_t feed = receiver.pending.find('\n');
    if (feed != std::string::npos) {
      line = receiver.pending.substr(0, feed);
      receiver.pending.erase(0, feed + 1);
      return true;
    }
    DWORD n = 0;
    if (!PeekNamedPipe(receiver.output, nullptr, 0, nullptr, &n, nullptr)) return false;
    if (n > 0) {
      std::string bytes(n, '\0');
      if (!ReadFile(receiver.output, bytes.data(), n, &n, nullptr)) return false;
      receiver.pending.append(bytes, 0, n);
    } else if (now() >= deadline) {
      return false;
    } else {
      Sleep(0);
    }
  }
}

// Reads receiver lines until one starts with `prefix`; false when none comes.
bool waitFor(const std::string& prefix) {
  for (std::string line; nextLine(line);) {
    if (startsWith(line, prefix)) return true;
  }
  return false;
}

// Reads until `count` characters have arrived; false when they stop coming.
bool waitForCharacters(int count) {
  std::string line;
  for (int seen = 0; seen < count;) {
    if (!nextLine(line)) return false;
    if (startsWith(line, "char ")) seen++;
  }
  return true;
}

// Whatever the receiver still has to say, with a short wait.
void drain() {
  receiver.pending.clear();
  while (readLine(receiver, 0.05)) {
  }
}

// The i-th point of a path that never repeats the one before.
std::pair<int, int> point(int i) { return {100 + i % 400, 100 + (i / 400) % 300 + i % 2}; }

std::string moveTo(int x, int y) { return std::to_string(x) + " " + std::to_string(y) + " "; }

// Moves per second through the agent, each waited for.
double agentMoves(Process& agent) {
  double started = now();
  for (int i = 0; i < kMoves; i++) {
    auto [x, y] = point(i);
    send(agent, "{\"type\":\"pointer\",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
                    ",\"buttons\":0}\n");
    if (i % 500 == 0) send(agent, kHeartbeat);
    if (!waitFor("move " + moveTo(x, y))) return 0;
  }
  return kMoves / (now() - started);
}

// The pixel's midpoint in normalized coordinates, as the agent sends it.
LONG normalized(int pixel, int size) {
  return static_cast<LONG>(((2 * int64_t{pixel} + 1) * 65536) / (2 * int64_t{size}));
}

// The same path posted directly, each move one SendInput call.
double rawMoves() {
  int w = GetSystemMetrics(SM_CXVIRTUALSCREEN), h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  double started = now();
  for (int i = 0; i < kMoves; i++) {
    auto [x, y] = point(i);
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = normalized(x, w);
    input.mi.dy = normalized(y, h);
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    SendInput(1, &input, sizeof input);
    if (!waitFor("move " + moveTo(x, y))) return 0;
  }
  return kMoves / (now() - started);
}

double agentCharacters(Process& agent) {
  std::string commands;
  for (int i = 0; i < kTexts; i++) {
    commands += "{\"type\":\"text\",\"text\":\"" + kText100 + "\"}\n";
    commands += kHeartbeat;
  }
  double started = now();
  send(agent, commands);
  if (!waitForCharacters(kTexts * static_cast<int>(kText100.size()))) return 0;
  return kTexts * kText100.size() / (now() - started);
}

// The same characters, each unit a press and a release, one SendInput call per text.
double rawCharacters() {
  double started = now();
  for (int i = 0; i < kTexts; i++) {
    INPUT inputs[200] = {};
    for (size_t j = 0; j < kText100.size(); j++) {
      for (int up = 0; up < 2; up++) {
        INPUT& input = inputs[2 * j + up];
        input.type = INPUT_KEYBOARD;
        input.ki.wScan = static_cast<WORD>(kText100[j]);
        input.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
      }
    }
    SendInput(static_cast<UINT>(2 * kText100.size()), inputs, sizeof(INPUT));
  }
  if (!waitForCharacters(kTexts * static_cast<int>(kText100.size()))) return 0;
  return kTexts * kText100.size() / (now() - started);
}

// "median (lowest–highest)" of the runs' figures.
std::string spread(std::vector<double> figures, const char* format) {
  std::sort(figures.begin(), figures.end());
  char text[96];
  std::string f = std::string(format) + " (" + format + "–" + format + ")";
  std::snprintf(text, sizeof text, f.c_str(), figures[figures.size() / 2], figures.front(),
                figures.back());
  return text;
}

struct Runs {
  std::vector<double> agent, raw, ratio;
};

void row(const char* what, const Runs& runs) {
  std::printf("| %s | %s | %s | %s |\n", what, spread(runs.agent, "%.0f").c_str(),
              spread(runs.raw, "%.0f").c_str(), spread(runs.ratio, "%.2f").c_str());
}

void add(Runs& runs, double agent, double raw) {
  runs.agent.push_back(agent);
  runs.raw.push_back(raw);
  runs.ratio.push_back(raw > 0 ? agent / raw : 0);
}

}  // namespace

int main() {
  receiver = startProcess(builtProgram("hidagent_receiver.exe"), {});
  if (!waitFor("ready ")) return 1;
  Process agent = startAgent({});
  if (readLine(agent, 30) != "{\"ready\":true}") return 1;
  Runs moves, characters;
  bool failed = false;
  // Each run alternates which side goes first.
  for (int run = 0; run < kRuns; run++) {
    double agentRate = 0, rawRate = 0;
    for (int side = 0; side < 2; side++) {
      drain();
      send(agent, kHeartbeat);
      if ((side == 0) == (run % 2 == 0)) {
        agentRate = agentMoves(agent);
      } else {
        rawRate = rawMoves();
      }
    }
    add(moves, agentRate, rawRate);
    for (int side = 0; side < 2; side++) {
      drain();
      send(agent, kHeartbeat);
      if ((side == 0) == (run % 2 == 0)) {
        agentRate = agentCharacters(agent);
      } else {
        rawRate = rawCharacters();
      }
    }
    add(characters, agentRate, rawRate);
    failed = failed || std::min({moves.agent.back(), moves.raw.back(), characters.agent.back(),
                                 characters.raw.back()}) == 0;
  }
  closeInput(agent);
  waitForExit(agent);
  std::printf(
      "| what (median of %d runs, lowest–highest) | agent | raw SendInput | agent / raw |\n",
      kRuns);
  std::printf("|---|---|---|---|\n");
  row("pointer moves per second, each waited for", moves);
  row("characters per second (100-character texts)", characters);
  kill(receiver);
  return failed ? 1 : 0;
}
