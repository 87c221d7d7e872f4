// Measures the Windows agent as the tests' receiver window gets its input,
// beside a raw SendInput loop of this program's own (the system's limit).
// Prints Markdown table rows:
//   | what | agent | raw SendInput | agent / raw |
// Moves: each waited for at the receiver before the next is sent, since the
// system merges moves queued together. Characters: 100-character texts,
// counted as the receiver's WM_CHAR messages until the last has arrived.
#include <windows.h>

#include <cstdio>
#include <string>

#include "../tests/windows/process.h"
#include "workloads.h"

using namespace hidagent::testing;
using namespace hidagent::bench;

namespace {

constexpr int kMoves = 2000;
constexpr int kTexts = 30;

Process receiver;

bool startsWith(const std::string& line, const std::string& prefix) {
  return line.compare(0, prefix.size(), prefix) == 0;
}

// Reads receiver lines until one starts with `prefix`; false when none comes.
bool waitFor(const std::string& prefix) {
  for (;;) {
    std::optional<std::string> line = readLine(receiver, 10);
    if (!line) return false;
    if (startsWith(*line, prefix)) return true;
  }
}

// Reads until `count` characters have arrived; false when they stop coming.
bool waitForCharacters(int count) {
  for (int seen = 0; seen < count;) {
    std::optional<std::string> line = readLine(receiver, 10);
    if (!line) return false;
    if (startsWith(*line, "char ")) seen++;
  }
  return true;
}

void drain() {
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

// The same path posted directly, each move one SendInput call.
double rawMoves() {
  int w = GetSystemMetrics(SM_CXVIRTUALSCREEN), h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  double started = now();
  for (int i = 0; i < kMoves; i++) {
    auto [x, y] = point(i);
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = static_cast<LONG>((int64_t{x} * 65536 + w - 1) / w);
    input.mi.dy = static_cast<LONG>((int64_t{y} * 65536 + h - 1) / h);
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

void row(const char* what, double agent, double raw) {
  std::printf("| %s | %.0f | %.0f | %.2f |\n", what, agent, raw, raw > 0 ? agent / raw : 0.0);
}

}  // namespace

int main() {
  receiver = startProcess(builtProgram("hidagent_receiver.exe"), {});
  if (!waitFor("ready ")) return 1;
  Process agent = startAgent({});
  if (readLine(agent, 30) != "{\"ready\":true}") return 1;
  drain();
  double moves = agentMoves(agent);
  drain();
  double characters = agentCharacters(agent);
  closeInput(agent);
  waitForExit(agent);
  drain();
  double rawMoveRate = rawMoves();
  drain();
  double rawCharacterRate = rawCharacters();
  std::printf("| what | agent | raw SendInput | agent / raw |\n|---|---|---|---|\n");
  row("pointer moves per second, each waited for", moves, rawMoveRate);
  row("characters per second (100-character texts)", characters, rawCharacterRate);
  kill(receiver);
  return moves > 0 && characters > 0 ? 0 : 1;
}
