// The double-click interval from the desktop's settings.
#include <X11/Xatom.h>

#include <climits>
#include <cstdio>

#include "platform/x11/backend.h"
#include "platform/x11/display.h"
#include "platform/x11/xsettings.h"

namespace hidagent {

namespace {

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

std::optional<double> x11DoubleClickInterval() {
  Display* display = x11Display();
  if (display == nullptr) return std::nullopt;
  std::optional<int32_t> milliseconds = desktopDoubleClickTime(display);
  if (!milliseconds || *milliseconds <= 0) return std::nullopt;
  return *milliseconds / 1000.0;
}

}  // namespace hidagent
