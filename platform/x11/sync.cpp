// Waiting until the X server has processed every request sent, then asking it
// where the pointer is and which monitors make up the screen.
#include <X11/extensions/Xrandr.h>

#include "platform/x11/backend.h"
#include "platform/x11/display.h"

namespace hidagent {

namespace {

// RandR's monitors (1.5 and later), the primary one first; else the whole root window.
std::vector<ScreenBounds> screens(Display* display) {
  std::vector<ScreenBounds> found;
  Window root = DefaultRootWindow(display);
  int eventBase, errorBase, major = 0, minor = 0;
  if (XRRQueryExtension(display, &eventBase, &errorBase) &&
      XRRQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
    for (int i = 0; i < count; i++) {
      const XRRMonitorInfo& m = monitors[i];
      ScreenBounds bounds{static_cast<double>(m.x), static_cast<double>(m.y),
                          static_cast<double>(m.width), static_cast<double>(m.height)};
      if (m.primary) {
        found.insert(found.begin(), bounds);
      } else {
        found.push_back(bounds);
      }
    }
    if (monitors != nullptr) XRRFreeMonitors(monitors);
  }
  if (found.empty()) {
    int screen = DefaultScreen(display);
    found.push_back({0, 0, static_cast<double>(DisplayWidth(display, screen)),
                     static_cast<double>(DisplayHeight(display, screen))});
  }
  return found;
}

}  // namespace

SyncReport x11Sync() {
  x11Flush();
  Display* display = x11Display();
  if (display == nullptr) return {};
  // A round trip: the server has carried out every request before its reply.
  XSync(display, False);
  x11HandleEvents();
  SyncReport report;
  report.position = x11CursorLocation();
  if (x11Display() != nullptr) report.screens = screens(display);
  return report;
}

}  // namespace hidagent
