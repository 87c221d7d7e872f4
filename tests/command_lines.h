// Command lines for the end-to-end tests, each with its line feed.
#pragma once

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace hidagent::testing {

inline std::string keyLine(int code, bool down) {
  return "{\"type\":\"key\",\"code\":" + std::to_string(code) +
         ",\"down\":" + (down ? "true" : "false") + "}\n";
}

inline std::string pointerLine(double x, double y, int buttons) {
  char line[128];
  std::snprintf(line, sizeof line, "{\"type\":\"pointer\",\"x\":%g,\"y\":%g,\"buttons\":%d}\n", x,
                y, buttons);
  return line;
}

// `count` CJK characters drawn from the first `distinct` of U+4E00 on, in an
// order fixed by `seed`: far more than a keymap holds, none in any layout.
inline std::vector<unsigned> distinctCjk(int count, unsigned distinct, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned> points;
  for (int i = 0; i < count; i++) points.push_back(0x4e00 + rng() % distinct);
  return points;
}

// Text commands typing `points` (of the Basic Multilingual Plane), 500 a command.
inline std::string textLines(const std::vector<unsigned>& points) {
  std::string lines, text;
  for (size_t i = 0; i < points.size(); i++) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", points[i]);
    text += escape;
    if (i % 500 == 499 || i + 1 == points.size()) {
      lines += "{\"type\":\"text\",\"text\":\"" + text + "\"}\n";
      text.clear();
    }
  }
  return lines;
}

inline std::string wheelLine(double x, double y) {
  char line[96];
  std::snprintf(line, sizeof line, "{\"type\":\"wheel\",\"x\":%g,\"y\":%g}\n", x, y);
  return line;
}

}  // namespace hidagent::testing
