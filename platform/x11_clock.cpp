// Clocks on Linux, and the double-click interval from the desktop's settings.
#include <X11/Xatom.h>
#include <time.h>

#include <climits>
#include <cstdio>

#include "platform/clock.h"
#include "platform/x11_display.h"
#include "platform/xsettings.h"

namespace hidagent {

namespace {

constexpr double kDefaultDoubleClickInterval = 0.5;  // seconds, where the desktop says nothing

double secondsOf(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// "Net/DoubleClickTime" in milliseconds, from the settings manager of the default screen.
std::optional<int32_t> desktopDoubleClickTime(Display* display) {
  char selectionName[32];
  std::snprintf(selectionName, sizeof selectionName, "_XSETTINGS_S%d", DefaultScreen(display));
  Window owner = XGetSelectionOwner(display, XInternAtom(display, selectionName, False));
  if (owner == None) return std::nullopt;
  Atom property = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
  Atom type;
  int format;
  unsigned long items, remaining;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, owner, property, 0, LONG_MAX / 4, False, AnyPropertyType, &type,
                         &format, &items, &remaining, &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  std::optional<int32_t> value =
      format == 8 ? findIntegerSetting(data, items, "Net/DoubleClickTime") : std::nullopt;
  XFree(data);
  return value;
}

}  // namespace

double wallClock() { return secondsOf(CLOCK_REALTIME); }

double systemUptime() { return secondsOf(CLOCK_MONOTONIC); }

double doubleClickInterval() {
  if (Display* display = x11Display()) {
    std::optional<int32_t> milliseconds = desktopDoubleClickTime(display);
    if (milliseconds && *milliseconds > 0) return *milliseconds / 1000.0;
  }
  return kDefaultDoubleClickInterval;
}

}  // namespace hidagent
