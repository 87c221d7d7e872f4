// Input events on GNOME: keys by evdev code, text as the layout's own keys,
// buttons, scrolling and absolute motion, all as calls to the remote desktop
// session. Mutter counts clicks itself, so the click state of an event is
// kept but not sent.
#include <linux/input-event-codes.h>
#include <time.h>

#include <cstdlib>
#include <set>

#include "platform/clock.h"
#include "platform/gnome/backend.h"
#include "platform/gnome/keyboard.h"
#include "platform/gnome/session.h"

namespace hidagent {

namespace {

// Mutter makes each device at its first event, and a client given the
// keyboard focus then takes that first key press as part of the focus. A key
// no layout maps, pressed and released at start-up, and a pause for clients
// to take it, make the devices before the agent's own first key.
constexpr uint32_t kPrimingKey = KEY_UNKNOWN;
constexpr double kPrimingPause = 0.2;
// How often mutter's idle time is asked while a sync waits for its input
// thread, and how long it waits at most before answering anyway.
constexpr double kIdlePoll = 0.0005;
constexpr double kInputDeadline = 1.0;
// The session's axes, as Wayland numbers them.
constexpr uint32_t kVerticalAxis = 0;
constexpr uint32_t kHorizontalAxis = 1;

bool connected;
std::set<uint32_t> heldKeys;    // evdev codes
std::set<int32_t> heldButtons;  // evdev codes
// Where the pointer was last moved in this burst; none at its start.
std::optional<ScreenPixel> lastPixel;
// Pixels scrolled but not yet a whole notch, per axis.
int32_t pendingVertical;
int32_t pendingHorizontal;
// The locks as the last text chunk was checked under, and whether the agent
// has pressed a lock key since: mutter updates the locks it reports only
// once it has handled that key.
bool capsLock, numLock;
bool lockKeyPressed;
// Whether events went to mutter since clients were last known to have them all.
bool eventsSent;

// Waits, when needed, until the client can be sent `events` more.
void pace(double events) { paceClientEvents(events, flushSession); }

void sendKey(uint32_t key, bool down) {
  notifySession("NotifyKeyboardKeycode", "ub", key, static_cast<int>(down));
  eventsSent = true;
}

void sendButton(int32_t button, bool down) {
  notifySession("NotifyPointerButton", "ib", button, static_cast<int>(down));
  eventsSent = true;
  if (down) {
    heldButtons.insert(button);
  } else {
    heldButtons.erase(button);
  }
}

std::vector<ScreenBounds> monitorBounds() {
  std::vector<ScreenBounds> bounds;
  for (const StreamMonitor& monitor : sessionMonitors()) bounds.push_back(monitor.bounds);
  return bounds;
}

// Moves the pointer to the whole pixel where `position` lands, unless it is
// there already: relative to the stream of the monitor that pixel is on.
void moveTo(Point position) {
  std::optional<ScreenPixel> pixel = nearestScreenPixel(monitorBounds(), position);
  if (!pixel) return;
  if (lastPixel && lastPixel->x == pixel->x && lastPixel->y == pixel->y) return;
  lastPixel = pixel;
  const StreamMonitor& monitor = sessionMonitors()[pixel->screen];
  notifySession("NotifyPointerMotionAbsolute", "sdd", monitor.stream.c_str(),
                (pixel->x - monitor.bounds.x) * monitor.scale,
                (pixel->y - monitor.bounds.y) * monitor.scale);
  eventsSent = true;
}

// Scrolls by whole wheel notches; the event's wheels are positive up and
// left, the session's axes down and right.
void scroll(uint32_t axis, int32_t wheel, int32_t& pending) {
  int32_t steps = takeWheelSteps(pending, -wheel);
  if (steps == 0) return;
  notifySession("NotifyPointerAxisDiscrete", "ui", axis, steps);
  eventsSent = true;
}

// Types a text press on the layout's keys, with the held modifier keys let
// go around it so that the text carries none; the release types nothing more.
void typeText(const Event& event) {
  uint32_t points[kMaxEventText];
  size_t count = textCodePoints(event, points);
  // A press and a release per character; waiting comes first, so that a stop
  // taken meanwhile finds no chunk half sent.
  pace(2.0 * static_cast<double>(count));
  std::vector<uint32_t> lifted;
  for (uint32_t key : heldKeys) {
    if (keyHoldsModifier(key)) lifted.push_back(key);
  }
  for (uint32_t key : lifted) sendKey(key, false);
  for (size_t i = 0; i < count; i++) {
    std::optional<KeyStroke> stroke = keymapStroke(points[i], capsLock, numLock);
    if (!stroke) continue;  // checked before: never the case
    for (size_t k = 0; k < stroke->levelKeyCount; k++) sendKey(stroke->levelKeys[k], true);
    // A key the agent holds is let go and pressed again, which types it and
    // leaves it down as it was.
    bool held = heldKeys.count(stroke->key) > 0;
    sendKey(stroke->key, !held);
    sendKey(stroke->key, held);
    for (size_t k = stroke->levelKeyCount; k-- > 0;) sendKey(stroke->levelKeys[k], false);
  }
  for (uint32_t key : lifted) sendKey(key, true);
}

void pause(double seconds) {
  timespec duration{0, static_cast<long>(seconds * 1e9)};
  while (nanosleep(&duration, &duration) != 0) {
  }
}

// Waits until clients have been sent every event posted so far. Mutter
// answers a call once it has handed the event to its input thread, which
// passes it back to the main thread later, and under load much later. So a
// motion of nothing goes last, and mutter's idle time, which the main thread
// resets as it handles each input event, tells when one has been handled
// since that motion was sent; the events come out in order, so that was the
// motion or a later one, after the agent's. Clients are sent what the main
// thread handled by the end of the round trip that follows.
bool reachClients() {
  if (!eventsSent) return settleSession();
  notifySession("NotifyPointerMotionRelative", "dd", 0.0, 0.0);
  double sent = systemUptime();
  if (!settleSession()) return false;
  eventsSent = false;
  for (;;) {
    double asked = systemUptime();
    std::optional<double> idle = sessionIdleTime();
    // The idle time is rounded down to a millisecond.
    if (!idle || *idle + 0.001 <= asked - sent || asked - sent > kInputDeadline) break;
    pause(kIdlePoll);
  }
  return seatRoundTrip();
}

}  // namespace

bool gnomeConnect() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (display == nullptr || *display == '\0' || !openSession()) return false;
  sendKey(kPrimingKey, true);
  sendKey(kPrimingKey, false);
  notifySession("NotifyPointerMotionRelative", "dd", 0.0, 0.0);
  double primed = systemUptime();
  if (!settleSession() || !openSeat()) {
    closeSeat();
    closeSession();
    return false;
  }
  double waited = systemUptime() - primed;
  if (waited < kPrimingPause) pause(kPrimingPause - waited);
  connected = true;
  return true;
}

bool gnomeConnected() { return connected && sessionLive(); }

void gnomeWatchConnection(void (*lost)()) { watchSession(lost); }

bool gnomeCanType(const Event& event) {
  if (lockKeyPressed) reachClients();
  lockKeyPressed = false;
  capsLock = sessionLockState("CapsLockState");
  numLock = sessionLockState("NumLockState");
  uint32_t points[kMaxEventText];
  size_t count = textCodePoints(event, points);
  for (size_t i = 0; i < count; i++) {
    if (!keymapStroke(points[i], capsLock, numLock)) return false;
  }
  return true;
}

void gnomePost(const Event& event) {
  switch (event.kind) {
    case EventKind::kKeyboard: {
      if (event.hasText) {
        if (event.down) typeText(event);
        break;
      }
      // Mutter refuses a release of a key that is not down; a press of one
      // that is down already changes nothing.
      uint32_t key = linuxKeyCode(event.code);
      if (event.down == (heldKeys.count(key) > 0)) break;
      // A press stands for itself and its release: releases, which every
      // stop sends, never wait.
      if (event.down) pace(2);
      sendKey(key, event.down);
      lockKeyPressed = lockKeyPressed || key == KEY_CAPSLOCK || key == KEY_NUMLOCK;
      if (event.down) {
        heldKeys.insert(key);
      } else {
        heldKeys.erase(key);
      }
      break;
    }
    case EventKind::kMouse: {
      // Presses and releases, which every stop sends, never wait.
      if (!isMouseDown(event.type) && !isMouseUp(event.type)) pace(1);
      moveTo(event.position);
      int32_t button = static_cast<int32_t>(evdevButton(event.button));
      if (isMouseDown(event.type) && heldButtons.count(button) == 0) sendButton(button, true);
      if (isMouseUp(event.type) && heldButtons.count(button) > 0) sendButton(button, false);
      break;
    }
    case EventKind::kScroll:
      scroll(kVerticalAxis, event.vertical, pendingVertical);
      scroll(kHorizontalAxis, event.horizontal, pendingHorizontal);
      break;
  }
}

// The end of a burst of commands. Until the next one a physical pointer may
// move the cursor, which the agent is not told of, so the next motion is
// sent even to the pixel the agent moved to last.
void gnomeFlush() {
  lastPixel.reset();
  flushSession();
}

SyncReport gnomeSync() {
  reachClients();
  return {std::nullopt, monitorBounds()};
}

void gnomeClose() {
  std::set<uint32_t> keys = heldKeys;
  for (uint32_t key : keys) sendKey(key, false);
  heldKeys.clear();
  std::set<int32_t> buttons = heldButtons;
  for (int32_t button : buttons) sendButton(button, false);
  closeSession();
  closeSeat();
  connected = false;
}

}  // namespace hidagent
