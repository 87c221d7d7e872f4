// Driving the agent while a watching client (tests/wayland_observer.cpp)
// reports what arrives: the Wayland and KDE benchmark drivers share these.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../tests/agent_process.h"
#include "workloads.h"

namespace hidagent::bench {

// Seconds from `start` until the observer prints a line holding `last`; -1
// when it never does. The code point of every key press before it goes to
// `pressed`, when given.
inline double until(testing::AgentProcess& observer, double start, const std::string& last,
                    std::vector<unsigned>* pressed = nullptr) {
  while (std::optional<std::string> line = testing::readLine(observer, 30)) {
    if (line->find(last) != std::string::npos) return testing::now() - start;
    unsigned code, down, point;
    char keysym[64];
    if (pressed != nullptr &&
        std::sscanf(line->c_str(), "key %u %u %63s 0x%x", &code, &down, keysym, &point) == 4 &&
        down == 1) {
      pressed->push_back(point);
    }
  }
  return -1;
}

// `count` pointer moves over a 500 by 400 area, then one to (1000, 700),
// which the observer reports as "motion 1000 700".
inline std::string pointerMoves(long count) {
  std::string moves;
  char line[128];
  for (long i = 0; i < count; i++) {
    std::snprintf(line, sizeof line, "{\"type\":\"pointer\",\"x\":%ld,\"y\":%ld,\"buttons\":0}\n",
                  100 + i % 500, 100 + (i / 500) % 400);
    moves += line;
  }
  return moves + "{\"type\":\"pointer\",\"x\":1000,\"y\":700,\"buttons\":0}\n";
}

// Writes `lines` to the agent while the observer's output is read (a client
// that stops reading is cut off by the compositor), and a heartbeat every
// second until the client has the last event: the agent reads ahead, so
// heartbeats written among the lines would all count at once.
inline double drive(testing::AgentProcess& agent, testing::AgentProcess& observer,
                    const std::string& lines, const std::string& last,
                    std::vector<unsigned>* pressed = nullptr) {
  double start = testing::now();
  std::atomic<bool> done = false;
  std::thread writer([&] {
    testing::send(agent, lines);
    for (double beat = testing::now(); !done;
         std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
      if (testing::now() - beat < 1) continue;
      beat = testing::now();
      testing::send(agent, kHeartbeat);
    }
  });
  double seconds = until(observer, start, last, pressed);
  done = true;
  writer.join();
  return seconds;
}

}  // namespace hidagent::bench
