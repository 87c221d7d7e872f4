#include "x11_observer.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>

#include "agent_process.h"

namespace hidagent::testing {

namespace {

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

XServer startXServer() {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  XServer server;
  if (number.empty()) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return server;
  }
  server.pid = pid;
  server.display = ":" + number;
  return server;
}

void stopXServer(XServer& server) {
  if (server.pid <= 0) return;
  kill(server.pid, SIGTERM);
  waitpid(server.pid, nullptr, 0);
  server.pid = -1;
}

Observer startObserver(const std::string& name) {
  Observer observer;
  XSetErrorHandler(ignoreErrors);
  observer.display = XOpenDisplay(name.c_str());
  if (observer.display == nullptr) return observer;
  Display* d = observer.display;
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                          PointerMotionMask | StructureNotifyMask;
  Screen* screen = DefaultScreenOfDisplay(d);
  observer.window = XCreateWindow(d, DefaultRootWindow(d), 0, 0, WidthOfScreen(screen),
                                  HeightOfScreen(screen), 0, CopyFromParent, InputOutput,
                                  CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
  XMapRaised(d, observer.window);
  XEvent event;
  do XNextEvent(d, &event);
  while (event.type != MapNotify);
  XSetInputFocus(d, observer.window, RevertToParent, CurrentTime);
  // Xlib reads the keymap at its first translation and follows changes from
  // then on; a client translates keys from its start, so the observer does too.
  XKeyEvent key{};
  key.type = KeyPress;
  key.display = d;
  key.keycode = 38;
  KeySym keysym;
  char bytes[8];
  XLookupString(&key, bytes, sizeof bytes, &keysym, nullptr);
  XSync(d, False);
  return observer;
}

void stopObserver(Observer& observer) {
  if (observer.display != nullptr) XCloseDisplay(observer.display);
  observer.display = nullptr;
}

namespace {

// Takes one event from the connection, adding it to `seen` when it is input.
void takeEvent(Display* d, std::vector<Seen>& seen) {
  XEvent event;
  XNextEvent(d, &event);
  switch (event.type) {
    case MappingNotify:
      XRefreshKeyboardMapping(&event.xmapping);
      break;
    case KeyPress:
    case KeyRelease: {
      KeySym keysym = XLookupKeysym(&event.xkey, 0);
      KeySym typed = NoSymbol;
      char bytes[32];
      if (event.type == KeyPress) XLookupString(&event.xkey, bytes, sizeof bytes, &typed, nullptr);
      seen.push_back({event.type, event.xkey.keycode, keysym, typed, event.xkey.state, 0,
                      event.xkey.x_root, event.xkey.y_root});
      break;
    }
    case ButtonPress:
    case ButtonRelease:
      seen.push_back({event.type, 0, 0, 0, event.xbutton.state, event.xbutton.button,
                      event.xbutton.x_root, event.xbutton.y_root});
      break;
    case MotionNotify:
      seen.push_back({event.type, 0, 0, 0, event.xmotion.state, 0, event.xmotion.x_root,
                      event.xmotion.y_root});
      break;
    default:
      break;
  }
}

// Waits up to `seconds` for the connection to have an event.
void awaitEvent(Display* d, double seconds) {
  pollfd p{ConnectionNumber(d), POLLIN, 0};
  poll(&p, 1, static_cast<int>(seconds * 1000));
}

}  // namespace

std::vector<Seen> collect(Observer& observer, double quiet) {
  constexpr double kLongest = 60;  // seconds: a stream that never ends still returns
  std::vector<Seen> seen;
  Display* d = observer.display;
  double last = now();
  for (double end = last + kLongest; now() - last < quiet && now() < end;) {
    if (XPending(d) == 0) {
      awaitEvent(d, 0.02);
      continue;
    }
    takeEvent(d, seen);
    last = now();
  }
  return seen;
}

std::vector<Seen> collectPresses(Observer& observer, size_t presses, double timeout) {
  std::vector<Seen> seen;
  Display* d = observer.display;
  size_t count = 0;
  for (double end = now() + timeout; count < presses && now() < end;) {
    if (XPending(d) == 0) {
      awaitEvent(d, 0.005);
      continue;
    }
    size_t before = seen.size();
    takeEvent(d, seen);
    if (seen.size() > before && seen.back().type == KeyPress) count++;
  }
  return seen;
}

std::u32string typedText(const std::vector<Seen>& seen) {
  std::u32string text;
  for (const Seen& s : seen) {
    if (s.type != KeyPress) continue;
    if (s.typed == XK_Return) {
      text += U'\n';
    } else if (uint32_t point = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(s.typed))) {
      text += static_cast<char32_t>(point);
    }
  }
  return text;
}

bool anyKeyDown(Display* display) {
  char keys[32];
  XQueryKeymap(display, keys);
  for (char byte : keys) {
    if (byte != 0) return true;
  }
  return false;
}

bool anyButtonDown(Display* display) {
  Window root, child;
  int rootX, rootY, x, y;
  unsigned int mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask);
  return (mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask)) != 0;
}

std::vector<KeySym> keymap(Display* display) {
  int first, last, perKeycode;
  XDisplayKeycodes(display, &first, &last);
  KeySym* map = XGetKeyboardMapping(display, first, last - first + 1, &perKeycode);
  std::vector<KeySym> out(map, map + (last - first + 1) * perKeycode);
  XFree(map);
  return out;
}

}  // namespace hidagent::testing
