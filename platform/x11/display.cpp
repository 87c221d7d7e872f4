// Connection handling for the X11 backend, and the permission check: the
// agent may post input when DISPLAY names a server that offers XTest.
#include "platform/x11/display.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/clock.h"
#include "platform/linux/connection_watch.h"
#include "platform/x11/backend.h"
#include "platform/x11/keyboard.h"
#include "platform/x11/keymap.h"
#include "platform/x11/record.h"
#include "platform/x11/typing.h"

namespace hidagent {

namespace {

Display* display;
bool lost;
ConnectionWatch watch;
int xkbEventBase = -1;
// When x11Connected() last read from the server.
double lastRead = -1;
constexpr double kReadEvery = 0.001;

// Protocol errors (a BadValue, a window gone) are answers, not reasons to stop.
int ignoreError(Display*, XErrorEvent*) { return 0; }

// Xlib calls these when the connection breaks; neither prints nor exits, so
// the agent can still release what it holds and end with its own status.
int connectionBroken(Display*) {
  lost = true;
  return 0;
}

void connectionBrokenExit(Display*, void*) { lost = true; }

// Xlib prints to standard error when a server refuses a connection; the agent never does.
Display* openQuietly(const char* name) {
  int saved = dup(2);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0) dup2(null, 2);
  Display* opened = XOpenDisplay(name);
  if (saved >= 0) {
    dup2(saved, 2);
    close(saved);
  }
  if (null >= 0) close(null);
  return opened;
}

// A keymap change notice names the keys to read again; a new keyboard, or a
// change of types or modifiers, means the whole map.
void noteChange(const XEvent& event) {
  if (event.type == MappingNotify) {
    const XMappingEvent& mapping = event.xmapping;
    if (mapping.request == MappingKeyboard) keyboardChanged(mapping.first_keycode, mapping.count);
    if (mapping.request == MappingModifier) keyboardChanged(0, 0);
    return;
  }
  if (event.type == PropertyNotify) {
    if (noteRecordChange(event.xproperty)) {
      keyboardSharingChanged();
      noteSharingChange();
    }
    return;
  }
  if (xkbEventBase < 0 || event.type != xkbEventBase) return;
  const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
  if (xkb.any.xkb_type == XkbNewKeyboardNotify) keyboardChanged(0, 0);
  if (xkb.any.xkb_type == XkbStateNotify) {
    keyboardStateChanged({xkb.state.group, xkb.state.locked_mods, xkb.state.locked_group});
  }
  if (xkb.any.xkb_type != XkbMapNotify) return;
  const XkbMapNotifyEvent& map = xkb.map;
  if ((map.changed & ~(XkbKeySymsMask | XkbKeyActionsMask | XkbKeyBehaviorsMask |
                       XkbExplicitComponentsMask | XkbVirtualModMapMask)) != 0) {
    keyboardChanged(0, 0);
  } else if (map.changed & XkbKeySymsMask) {
    keyboardChanged(map.first_key_sym, map.num_key_syms);
  }
}

void discardEvents() {
  XEvent event;
  while (!lost && XEventsQueued(display, QueuedAlready) > 0) {
    XNextEvent(display, &event);
    noteChange(event);
  }
}

// The connection's descriptor became readable: events to discard, or the server went away.
void drainConnection() {
  while (!lost && XPending(display) > 0) discardEvents();
  if (lost) tellLoss(watch);
}

}  // namespace

bool x11Connect() {
  const char* name = std::getenv("DISPLAY");
  // No display named means no display; never a guess at one.
  if (name == nullptr || *name == '\0') return false;
  XSetErrorHandler(ignoreError);
  XSetIOErrorHandler(connectionBroken);
  display = openQuietly(name);
  if (display == nullptr) return false;
  XSetIOErrorExitHandler(display, connectionBrokenExit, nullptr);
  int eventBase, errorBase, major, minor;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
    XCloseDisplay(display);
    display = nullptr;
    return false;
  }
  // Our own requests are never held back by another client's server grab.
  XTestGrabControl(display, True);
  // Keymap changes by others are followed, so text keeps to the current layout.
  int opcode, xkbErrorBase, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
  if (XkbQueryExtension(display, &opcode, &xkbEventBase, &xkbErrorBase, &xkbMajor, &xkbMinor)) {
    unsigned mask = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(display, XkbUseCoreKbd, mask, mask);
    // Only a change of group or of the locks: text typing's own Shift is no news.
    unsigned state = XkbGroupStateMask | XkbModifierLockMask;
    XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, state, state);
  } else {
    xkbEventBase = -1;
  }
  watchRecord(display);
  return true;
}

Display* x11Display() { return lost ? nullptr : display; }

void x11HandleEvents() {
  if (x11Display() != nullptr) discardEvents();
}

void x11Flush() {
  if (x11Display() == nullptr) return;
  // The end of a read: modifiers lifted for text are held again, and the
  // user's group is in force, as before it.
  pressLiftedModifiers(display);
  restoreUserGroup(display);
  XFlush(display);
  discardEvents();
}

bool x11Connected() {
  if (x11Display() == nullptr) return false;
  // Reading what the server sent notices a closed connection. Every event
  // asks, so the read is made at most once a millisecond, and it sends
  // nothing: what leaves when is the flush's to say.
  double now = systemUptime();
  if (now - lastRead < kReadEvery) return true;
  lastRead = now;
  XEventsQueued(display, QueuedAfterReading);
  discardEvents();
  return !lost;
}

void x11WatchConnection(void (*lostCallback)()) {
  if (x11Display() == nullptr) return;
  startWatch(watch, ConnectionNumber(display), drainConnection, lostCallback);
}

}  // namespace hidagent
