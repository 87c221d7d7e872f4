// For the Python library's tests: watches what a client on the display named
// first receives and, once it has been quiet for the seconds named second
// after the first event, prints the text typed (one line, UTF-8), then
// "restored" or "changed" for the keymap, "up" or "down" for the keys, and
// the key presses as the client reads them ("keysym:state" each, in one
// line), and the CLOCK_MONOTONIC seconds at which the last event arrived (to 20 ms).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent_process.h"
#include "x11_observer.h"

using namespace hidagent::testing;

namespace {

std::string utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  Observer observer = startObserver(argv[1]);
  if (observer.display == nullptr) return 1;
  double quiet = std::atof(argv[2]);
  std::vector<KeySym> before = keymap(observer.display);
  std::printf("ready\n");
  std::fflush(stdout);
  std::vector<Seen> seen;
  // Short slices date the last event: a slice ends 20 ms after its last event.
  const double slice = 0.02;
  double last = 0;
  for (;;) {
    std::vector<Seen> more = collect(observer, slice);
    if (!more.empty()) {
      last = now() - slice;
      seen.insert(seen.end(), more.begin(), more.end());
    } else if (!seen.empty() && now() - last >= quiet) {
      break;
    }
  }
  XSync(observer.display, False);
  std::string presses;
  for (const Seen& s : seen) {
    if (s.type != KeyPress) continue;
    const char* name = XKeysymToString(s.typed);
    presses += (presses.empty() ? "" : " ") + std::string(name != nullptr ? name : "NoSymbol") +
               ":" + std::to_string(s.state);
  }
  std::printf("%s\n%s\n%s\n%s\n%.3f\n", utf8(typedText(seen)).c_str(),
              keymap(observer.display) == before ? "restored" : "changed",
              anyKeyDown(observer.display) ? "down" : "up", presses.c_str(), last);
  stopObserver(observer);
  return 0;
}
