// Command lines for the end-to-end tests, each with its line feed.
#pragma once

#include <cstdio>
#include <string>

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

inline std::string wheelLine(double x, double y) {
  char line[96];
  std::snprintf(line, sizeof line, "{\"type\":\"wheel\",\"x\":%g,\"y\":%g}\n", x, y);
  return line;
}

}  // namespace hidagent::testing
