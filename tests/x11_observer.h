// A private X server for a test, and an independent X client that watches
// what input arrives: a window over the whole screen that holds the focus.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace hidagent::testing {

struct XServer {
  pid_t pid = -1;
  std::string display;  // ":N"
};

// Starts Xvfb on a free display; pid stays -1 when it could not start.
XServer startXServer();
void stopXServer(XServer& server);

struct Observer {
  Display* display = nullptr;
  Window window = 0;
};

// Opens `display`, maps and focuses the watching window.
Observer startObserver(const std::string& display);
void stopObserver(Observer& observer);

// One input event as a client received it.
struct Seen {
  int type;              // KeyPress, ButtonPress, MotionNotify, ...
  unsigned int keycode;  // key events
  KeySym keysym;         // key events, level 0 of the keycode as the client sees it then
  KeySym typed;          // key presses: what the client types, with the event's modifiers
  unsigned int state;    // modifier and button state before the event
  unsigned int button;   // button events
  int x, y;              // root coordinates
};

// The events that arrive until none has come for `quiet` seconds (for 60 s at most).
std::vector<Seen> collect(Observer& observer, double quiet = 0.4);

// The events that arrive until `presses` key presses are among them, or `timeout` seconds pass.
std::vector<Seen> collectPresses(Observer& observer, size_t presses, double timeout);

// The characters the presses among `seen` type, in order (Return as a newline).
std::u32string typedText(const std::vector<Seen>& seen);

// True while the server reports any key or any pointer button down.
bool anyKeyDown(Display* display);
bool anyButtonDown(Display* display);

// The keysyms of every keycode, for comparing the keymap before and after.
std::vector<KeySym> keymap(Display* display);

}  // namespace hidagent::testing
