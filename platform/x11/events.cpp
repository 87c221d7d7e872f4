// Input events on X11, posted through the XTest extension. X derives modifier
// state from the modifier keys that are down and counts clicks itself, so the
// flags and click state of an event are kept but not sent.
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "platform/x11/backend.h"
#include "platform/x11/display.h"
#include "platform/x11/keymap.h"
#include "platform/x11/typing.h"

namespace hidagent {

namespace {

// The X button of a button number: left 1, right 3, centre 2.
unsigned int xButton(uint32_t button) { return button == 1 ? 3 : button == 2 ? 2 : 1; }

// Pixels scrolled but not yet a whole click, per axis.
int32_t pendingVertical;
int32_t pendingHorizontal;

// The pixel the agent last moved the pointer to; none before the first move.
std::optional<std::pair<int, int>> movedTo;

// X coordinates are 16-bit and end at the screen's edge; a far position stops
// there. A physical mouse sends no motion that stays on its pixel, so neither
// does the agent: a press or release there is just the button.
void moveTo(Display* display, Point position) {
  Screen* screen = DefaultScreenOfDisplay(display);
  double x =
      std::clamp(std::round(position.x), 0.0, static_cast<double>(WidthOfScreen(screen) - 1));
  double y =
      std::clamp(std::round(position.y), 0.0, static_cast<double>(HeightOfScreen(screen) - 1));
  std::pair<int, int> pixel{static_cast<int>(x), static_cast<int>(y)};
  // Another device may have moved the pointer since: before leaving a motion
  // out, the server is asked where the pointer is (a round trip, only then).
  if (movedTo == pixel) x11CursorLocation();
  if (movedTo == pixel) return;
  movedTo = pixel;
  XTestFakeMotionEvent(display, -1, pixel.first, pixel.second, CurrentTime);
}

void click(Display* display, unsigned int button, int32_t times) {
  for (int32_t i = 0; i < times; i++) {
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
  }
}

}  // namespace

std::optional<Point> x11CursorLocation() {
  Display* display = x11Display();
  if (display == nullptr) return std::nullopt;
  Window root, child;
  int rootX, rootY, x, y;
  unsigned int mask;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y,
                     &mask)) {
    return std::nullopt;
  }
  movedTo = std::pair<int, int>{rootX, rootY};
  return Point{static_cast<double>(rootX), static_cast<double>(rootY)};
}

void x11Post(const Event& event) {
  Display* display = x11Display();
  if (display == nullptr) return;
  switch (event.kind) {
    case EventKind::kKeyboard:
      if (!event.hasText) {
        postKey(display, x11KeyCode(event.code), event.down);
      } else if (event.down) {
        // The release that follows carries the same text and types nothing more.
        typeText(display, event);
      }
      break;
    case EventKind::kMouse:
      // Modifiers lifted for text are down again for the next press or motion.
      if (!isMouseUp(event.type)) pressLiftedModifiers(display);
      // A press or release lands where the command put the pointer.
      moveTo(display, event.position);
      if (isMouseDown(event.type) || isMouseUp(event.type)) {
        XTestFakeButtonEvent(display, xButton(event.button), isMouseDown(event.type), CurrentTime);
      }
      break;
    case EventKind::kScroll: {
      pressLiftedModifiers(display);
      // A positive first wheel scrolls up, a positive second wheel left.
      int32_t up = takeWheelSteps(pendingVertical, event.vertical);
      int32_t left = takeWheelSteps(pendingHorizontal, event.horizontal);
      click(display, up > 0 ? 4 : 5, std::abs(up));
      click(display, left > 0 ? 6 : 7, std::abs(left));
      break;
    }
  }
}

void x11Close() {
  // The stop has released the held keys; what text typing holds goes too, and
  // nothing lifted is pressed again.
  if (Display* display = x11Display()) endTyping(display);
  restoreBorrowedKeycodes();
  // Everything posted is processed before the process ends.
  if (Display* display = x11Display()) XSync(display, False);
}

}  // namespace hidagent
