// Creating and posting input events, and reading the cursor location.
// One backend defines these per platform; tests link a recording fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace hidagent {

// A point in global display coordinates.
struct Point {
  double x;
  double y;
};

// Event type numbers of mouse events.
enum MouseEventType : uint32_t {
  kLeftDown = 1,
  kLeftUp = 2,
  kRightDown = 3,
  kRightUp = 4,
  kMoved = 5,
  kLeftDragged = 6,
  kRightDragged = 7,
  kOtherDown = 25,
  kOtherUp = 26,
  kOtherDragged = 27,
};

// Presses and releases; every other mouse event type is a motion.
constexpr bool isMouseDown(uint32_t type) {
  return type == kLeftDown || type == kRightDown || type == kOtherDown;
}
constexpr bool isMouseUp(uint32_t type) {
  return type == kLeftUp || type == kRightUp || type == kOtherUp;
}

// An input event being filled. Every created event is handed to post(), which frees it.
struct Event;

// The current cursor location; none when it cannot be read.
std::optional<Point> cursorLocation();

// Each returns a new event, or nullptr when none can be created.
Event* createKeyboardEvent(uint16_t code, bool down);
Event* createMouseEvent(uint32_t type, Point position, uint32_t button);
// Pixel units, two wheels: the first vertical, the second horizontal.
Event* createScrollWheelEvent(int32_t vertical, int32_t horizontal);

// The event's modifier flags become exactly `flags`.
void setFlags(Event* event, uint64_t flags);
// The click count receivers see on a mouse event (0 for motion, 1 to 3 otherwise).
void setClickState(Event* event, int64_t count);
// The keyboard event types these UTF-16 code units instead of its key's own character.
// False when the backend cannot type one of them; the event then types nothing.
bool setUnicodeString(Event* event, const char16_t* units, size_t count);

// Posts the event at the HID level, after every event posted before it, then frees it.
// The backend may hold posted events until flushEvents().
void post(Event* event);

// Sends every event posted so far on to the system, without waiting for it.
void flushEvents();

// One screen (a monitor, an output) as a rectangle in global display coordinates.
struct ScreenBounds {
  double x;
  double y;
  double width;
  double height;
};

// What the system tells once it has taken every event posted so far.
struct SyncReport {
  std::optional<Point> position;     // the pointer as the system has it; none where it tells none
  std::vector<ScreenBounds> screens;  // in the system's order; empty when it tells none
};

// Sends every event posted so far and waits until the system has taken them
// (a round trip where there is one), then reads the pointer and the screens.
SyncReport syncEvents();

// Gives back what the backend borrowed from the system (for example keyboard
// mappings); the last platform call before the process ends.
void closeEvents();

}  // namespace hidagent
