// Measures the agent on a private headless KWin as a controller sees it:
// pointer moves, key events and text characters per second (in the layout
// and outside it) until a client has received them, and the start-up time.
// Prints Markdown table rows.
//
//   hidagent_kde_drive AGENT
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

std::string rate(double count, double seconds) {
  char text[32];
  if (seconds <= 0) return "failed";
  std::snprintf(text, sizeof text, "%.0f", count / seconds);
  return text;
}

std::string textLine(const std::string& text) {
  return "{\"type\":\"text\",\"text\":\"" + text + "\"}\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s AGENT\n", argv[0]);
    return 2;
  }
  Compositor kwin = startKwin();
  if (kwin.pid <= 0) {
    std::fprintf(stderr, "kwin did not start\n");
    return 1;
  }
  AgentProcess observer = startWaylandObserver(kwin);
  waitForLines(observer, {"keyboard"});
  const long kMoves = 20000, kKeys = 10000, kTexts = 500, kForeignTexts = 20;

  AgentProcess agent = startProcess(argv[1], {}, compositorEnvironment(kwin));
  readLine(agent);
  waitForLines(observer, {"pointer"});
  collectLines(observer, 0.2);
  double moveSeconds = drive(agent, observer, pointerMoves(kMoves), "motion 1000 700");

  // Press and release of the letter keys in turn, then Return to mark the end.
  std::string keys;
  for (long i = 0; i < kKeys; i++) {
    int code = static_cast<int>(i % 6);  // a s d f h g
    keys += "{\"type\":\"key\",\"code\":" + std::to_string(code) + ",\"down\":true}\n";
    keys += "{\"type\":\"key\",\"code\":" + std::to_string(code) + ",\"down\":false}\n";
  }
  keys +=
      "{\"type\":\"key\",\"code\":36,\"down\":true}\n{\"type\":\"key\",\"code\":36,\"down\":false}"
      "\n";
  double keySeconds = drive(agent, observer, keys, "key 28 0 Return 0xd ");

  std::string texts;
  for (long i = 0; i < kTexts; i++) {
    texts += textLine(kText100);
  }
  texts += textLine("~");
  double textSeconds = drive(agent, observer, texts, " 1 asciitilde 0x7e ");

  // 20 characters outside the layout, one chunk, each a temporary layout.
  std::string foreign;
  for (long i = 0; i < kForeignTexts; i++) {
    foreign += textLine(
        "\\u4e2d\\u6587\\u5b57\\u7b26\\u6d4b\\u8bd5\\u952e\\u76d8\\u8f93\\u5165"
        "\\u65e5\\u672c\\u8a9e\\u306e\\u6587\\u7ae0\\u3092\\u66f8\\u304f\\u3002");
  }
  foreign += textLine("~");
  double foreignSeconds = drive(agent, observer, foreign, " 1 asciitilde 0x7e ");

  // The same with other characters in every chunk: a new layout each time.
  std::string fresh;
  char line[16];
  for (long i = 0; i < kForeignTexts; i++) {
    std::string text;
    for (int j = 0; j < 20; j++) {
      std::snprintf(line, sizeof line, "\\u%04lx", 0x4e00 + i * 20 + j);
      text += line;
    }
    fresh += textLine(text);
  }
  fresh += textLine("~");
  double freshSeconds = drive(agent, observer, fresh, " 1 asciitilde 0x7e ");
  closeInput(agent);
  int status = waitForExit(agent);
  if (status != 0) std::fprintf(stderr, "the agent ended with status %d\n", status);
  collectLines(observer, 0.2);

  std::vector<double> startups;
  for (int i = 0; i < 50; i++) {
    double begin = now();
    AgentProcess process = startProcess(argv[1], {}, compositorEnvironment(kwin));
    readLine(process);
    startups.push_back(now() - begin);
    closeInput(process);
    waitForExit(process);
  }
  std::sort(startups.begin(), startups.end());

  std::printf("| workload | per second |\n|---|---|\n");
  std::printf("| pointer moves | %s |\n", rate(kMoves + 1, moveSeconds).c_str());
  std::printf("| key events (press or release) | %s |\n", rate(2 * kKeys + 2, keySeconds).c_str());
  std::printf("| text characters in the layout | %s |\n",
              rate(kTexts * 100 + 1, textSeconds).c_str());
  std::printf("| text characters outside it, 20-character chunks of the same characters | %s |\n",
              rate(kForeignTexts * 20 + 1, foreignSeconds).c_str());
  std::printf("| text characters outside it, 20-character chunks of new characters each | %s |\n",
              rate(kForeignTexts * 20 + 1, freshSeconds).c_str());
  std::printf("\nStart-up on KDE, exec to the ready record: %.2f ms (median of 50).\n",
              startups[startups.size() / 2] * 1e3);
  stopWaylandObserver(observer);
  stopCompositor(kwin);
  return 0;
}
