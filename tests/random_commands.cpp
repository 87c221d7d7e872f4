#include "random_commands.h"

#include <set>

namespace hidagent::testing {

std::vector<std::string> randomCommands(std::mt19937& rng, int count) {
  std::set<int> held;
  std::vector<std::string> lines;
  int buttons = 0;
  for (int i = 0; i < count; i++) {
    int kind = static_cast<int>(rng() % 10);
    if (kind < 4) {
      int code = static_cast<int>(rng() % 128);
      bool down = held.count(code) == 0;
      if (down) {
        held.insert(code);
      } else {
        held.erase(code);
      }
      lines.push_back("{\"type\":\"key\",\"code\":" + std::to_string(code) +
                      ",\"down\":" + (down ? "true" : "false") + "}\n");
    } else if (kind < 8) {
      buttons = static_cast<int>(rng() % 8);
      lines.push_back("{\"type\":\"pointer\",\"x\":" + std::to_string(rng() % 2000) +
                      ",\"y\":" + std::to_string(rng() % 1000) +
                      ",\"buttons\":" + std::to_string(buttons) + "}\n");
    } else {
      static const char* const kPieces[] = {"k", "\xC3\xA4", "\xE2\x82\xAC", " "};
      std::string text;
      for (unsigned n = 1 + rng() % 40; n > 0; n--) text += kPieces[rng() % 4];
      lines.push_back("{\"type\":\"text\",\"text\":\"" + text + "\"}\n");
    }
  }
  return lines;
}

}  // namespace hidagent::testing
