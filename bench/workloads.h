// Pieces of the command streams the benchmark drivers send.
#pragma once

#include <string>

namespace hidagent::bench {

inline const char kHeartbeat[] = "{\"type\":\"heartbeat\"}\n";

// 100 characters of plain English, the text of the text workloads.
inline const std::string kText100 = [] {
  std::string text;
  while (text.size() < 100) text += "The quick brown fox jumps over the lazy dog. ";
  return text.substr(0, 100);
}();

}  // namespace hidagent::bench
