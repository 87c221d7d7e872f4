// Input events on Wayland: keys and text through the virtual keyboard,
// motion, buttons and scrolling through the virtual pointer. The compositor
// counts no clicks, so the click state of an event is kept but not sent.

#include <cmath>
#include <cstdlib>
#include <set>

#include "platform/linux/backend.h"
#include "platform/wayland/backend.h"
#include "platform/wayland/connection.h"
#include "platform/wayland/keyboard.h"
#include "platform/wayland/outputs.h"

namespace hidagent {

namespace {

// The modifiers of the last event that carried the agent's flags (text carries none).
uint32_t heldModifiers;
std::set<uint32_t> heldButtons;  // evdev button codes
// Where the pointer was last moved; none before the first motion.
std::optional<LayoutPixel> lastPixel;
// Pixels scrolled but not yet a whole step, per axis.
int32_t pendingVertical;
int32_t pendingHorizontal;

// Waits, when needed, until the client can be sent `events` more.
void pace(double events) { paceClientEvents(events, waylandSendNow); }

// Moves the pointer to the whole pixel of the outputs where `position` lands,
// unless it is there already. Over the layout's extent in logical pixels,
// an absolute position lands on that exact pixel at any scale and transform.
bool moveTo(const WaylandDevices& devices, Point position) {
  std::optional<LayoutPixel> pixel = placeOnOutputs(position);
  if (!pixel) return false;
  if (lastPixel && lastPixel->x == pixel->x && lastPixel->y == pixel->y &&
      lastPixel->width == pixel->width && lastPixel->height == pixel->height) {
    return false;
  }
  lastPixel = pixel;
  zwlr_virtual_pointer_v1_motion_absolute(devices.pointer, waylandTime(), pixel->x, pixel->y,
                                          pixel->width, pixel->height);
  return true;
}

void button(const WaylandDevices& devices, uint32_t code, bool down) {
  zwlr_virtual_pointer_v1_button(
      devices.pointer, waylandTime(), code,
      down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  if (down) {
    heldButtons.insert(code);
  } else {
    heldButtons.erase(code);
  }
}

// Wayland scrolls in pixels; clients that count wheel steps get them too.
// Wayland's axes are positive down and right; the event's wheels positive up and left.
void scroll(const WaylandDevices& devices, uint32_t axis, int32_t wheel, int32_t& pending) {
  int32_t steps = takeWheelSteps(pending, -wheel);
  if (wheel == 0) return;
  wl_fixed_t value = wl_fixed_from_int(-wheel);
  if (steps != 0) {
    zwlr_virtual_pointer_v1_axis_discrete(devices.pointer, waylandTime(), axis, value, steps);
  } else {
    zwlr_virtual_pointer_v1_axis(devices.pointer, waylandTime(), axis, value);
  }
}

// Types the text of a press under a keymap holding its characters, with no
// modifier in force; the release that follows types nothing more.
void typeText(const Event& event) {
  uint32_t points[kMaxEventText];
  uint32_t keycodes[kMaxEventText];
  size_t count = textCodePoints(event, points);
  // A press and a release per character; waiting comes first, so that a stop
  // taken meanwhile finds no chunk half sent.
  pace(2.0 * static_cast<double>(count));
  // On the text keyboard, which holds no modifier.
  if (!useTextKeymap(points, count, keycodes)) return;
  for (size_t i = 0; i < count; i++) tapTextKey(keycodes[i]);
  waylandSendNow();
}

}  // namespace

void waylandPost(const Event& event) {
  const WaylandDevices* devices = waylandDevices();
  if (devices == nullptr) return;
  if (event.kind == EventKind::kKeyboard && event.hasText) {
    if (event.down) typeText(event);
    return;
  }
  heldModifiers = modifierMask(event.flags);
  switch (event.kind) {
    case EventKind::kKeyboard:
      // The key arrives with exactly the held flags, whatever the key itself changes.
      sendModifiers(heldModifiers);
      sendKey(linuxKeyCode(event.code), event.down);
      sendModifiers(heldModifiers);
      break;
    case EventKind::kMouse: {
      bool isButton = isMouseDown(event.type) || isMouseUp(event.type);
      // Presses and releases, which every stop sends, never wait.
      if (!isButton) pace(1);
      sendModifiers(heldModifiers);
      // A press or release lands where the command put the pointer; at the
      // pointer's pixel it is just the button, and a motion there is nothing.
      bool moved = moveTo(*devices, event.position);
      if (isButton) button(*devices, evdevButton(event.button), isMouseDown(event.type));
      if (moved || isButton) zwlr_virtual_pointer_v1_frame(devices->pointer);
      break;
    }
    case EventKind::kScroll:
      sendModifiers(heldModifiers);
      zwlr_virtual_pointer_v1_axis_source(devices->pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
      scroll(*devices, WL_POINTER_AXIS_VERTICAL_SCROLL, event.vertical, pendingVertical);
      scroll(*devices, WL_POINTER_AXIS_HORIZONTAL_SCROLL, event.horizontal, pendingHorizontal);
      zwlr_virtual_pointer_v1_frame(devices->pointer);
      break;
  }
  waylandSendSoon();
}

void waylandReleaseHeld() {
  const WaylandDevices* devices = waylandDevices();
  if (devices == nullptr) return;
  releaseKeys();
  std::set<uint32_t> held = heldButtons;
  for (uint32_t code : held) button(*devices, code, false);
  if (!held.empty()) zwlr_virtual_pointer_v1_frame(devices->pointer);
  waylandSendNow();
}

// The end of a burst of commands. Until the next one a physical pointer may
// move the cursor, which Wayland tells the agent nothing of, so the next
// motion is sent even to the pixel the agent moved to last; and the layout may change.
void waylandFlush() {
  lastPixel.reset();
  askAgainAboutKeyboards();
  waylandSendNow();
}

SyncReport waylandSync() {
  waylandSettle();
  // The round trip has also brought any change of the outputs.
  return {std::nullopt, outputRectangles()};
}

}  // namespace hidagent
