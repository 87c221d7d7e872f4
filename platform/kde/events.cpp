// Input events on KDE: keys at their evdev codes, buttons, the wheel and
// absolute motion through KWin's fake input device. KWin derives the
// modifier state from the keys it sees, as X does, and counts clicks itself.

#include <set>
#include <vector>

#include "platform/kde/backend.h"
#include "platform/kde/connection.h"
#include "platform/kde/keymap.h"
#include "platform/kde/layout.h"
#include "platform/linux/backend.h"
#include "platform/wayland/outputs.h"

namespace hidagent {

namespace {

// What a physical wheel notch scrolls in KWin's axis units; one notch per 40 pixels.
constexpr int32_t kAxisPerStep = 15;

std::set<uint32_t> heldButtons;  // evdev button codes
// Modifier keys let go for a text, pressed again before the next other event.
std::set<uint32_t> letGo;
// The strokes of the text press the last check found typeable.
std::vector<KdeStroke> planned;
// Where the pointer was last moved in this burst; none before the first motion.
std::optional<Point> lastPixel;
int32_t pendingVertical;
int32_t pendingHorizontal;

void key(org_kde_kwin_fake_input* input, uint32_t code, bool down) {
  org_kde_kwin_fake_input_keyboard_key(input, code, down ? 1 : 0);
  noteKdeKey(code, down);
}

void pressOrRelease(org_kde_kwin_fake_input* input, uint32_t code, bool down) {
  org_kde_kwin_fake_input_button(input, code, down ? 1 : 0);
  if (down) {
    heldButtons.insert(code);
  } else {
    heldButtons.erase(code);
  }
}

// The modifier keys a text let go of are held again, and the user's layout
// is back, before anything else is posted.
void resumeAfterText(org_kde_kwin_fake_input* input) {
  restoreUserLayout();
  for (uint32_t code : letGo) key(input, code, true);
  letGo.clear();
}

// Moves the pointer to the pixel of the outputs where `position` lands, in
// KWin's global logical coordinates, unless it is there already.
void moveTo(org_kde_kwin_fake_input* input, Point position) {
  std::optional<ScreenPixel> pixel = nearestScreenPixel(outputRectangles(), position);
  if (!pixel || (lastPixel && lastPixel->x == pixel->x && lastPixel->y == pixel->y)) return;
  lastPixel = Point{pixel->x, pixel->y};
  org_kde_kwin_fake_input_pointer_motion_absolute(input, wl_fixed_from_double(pixel->x),
                                                  wl_fixed_from_double(pixel->y));
}

// KWin's axes are positive down and right; the event's wheels positive up and left.
void scroll(org_kde_kwin_fake_input* input, uint32_t axis, int32_t wheel, int32_t& pending) {
  int32_t steps = takeWheelSteps(pending, -wheel);
  if (steps != 0)
    org_kde_kwin_fake_input_axis(input, axis, wl_fixed_from_int(steps * kAxisPerStep));
}

// Types the planned strokes with no modifier key held: the held ones are let
// go first, as the events of a physical keyboard would show.
void typeText(org_kde_kwin_fake_input* input) {
  // Waiting comes first, so that a stop taken meanwhile finds no chunk half sent.
  double events = 0;
  for (const KdeStroke& stroke : planned) events += 2.0 * (1 + stroke.modifierCount);
  paceClientEvents(events, kdeSendNow);
  std::set<uint32_t> held = kdeHeldKeys();
  for (uint32_t code : held) {
    if (!isKdeModifierKey(code)) continue;
    key(input, code, false);
    letGo.insert(code);
  }
  for (const KdeStroke& stroke : planned) {
    for (size_t i = 0; i < stroke.modifierCount; i++) key(input, stroke.modifiers[i], true);
    key(input, stroke.code, true);
    key(input, stroke.code, false);
    for (size_t i = stroke.modifierCount; i > 0; i--) key(input, stroke.modifiers[i - 1], false);
    kdeSendSoon();
  }
  planned.clear();
  kdeSendNow();
}

// Whether each character of `points` is in the user's layout, in the group
// selected (asked of KWin where there are several), on a key not held.
bool planInUserLayout(const uint32_t* points, size_t count) {
  std::optional<uint32_t> group;
  if (kdeGroupCount() > 1) group = selectedLayout();
  planned.clear();
  for (size_t i = 0; i < count; i++) {
    std::optional<KdeStroke> stroke = kdeStroke(points[i], kdeHeldKeys(), group);
    if (!stroke) return false;
    planned.push_back(*stroke);
  }
  return true;
}

}  // namespace

bool kdeCanType(const Event& event) {
  if (!event.down) return true;
  uint32_t points[kMaxEventText];
  size_t count = textCodePoints(event, points);
  // While the agent's own layout is in force, text is still checked against
  // the user's: text it has brings the user's back.
  if (planInUserLayout(points, count)) {
    if (!usingTemporaryLayout()) return true;
    restoreUserLayout();
    if (planInUserLayout(points, count)) return true;
  }
  planned.clear();
  return useTemporaryLayout(points, count, kdeHeldKeys(), planned);
}

void kdePost(const Event& event) {
  org_kde_kwin_fake_input* input = kdeFakeInput();
  if (input == nullptr) return;
  if (event.kind == EventKind::kKeyboard && event.hasText) {
    if (event.down && !planned.empty()) typeText(input);
    return;
  }
  // The release of a key a text let go of is already sent.
  uint32_t code = event.kind == EventKind::kKeyboard ? linuxKeyCode(event.code) : 0;
  if (code != 0 && !event.down && letGo.erase(code) > 0) return;
  // A key press (with the release that follows it) or a motion waits when
  // needed; releases and buttons, which every stop sends, never wait.
  bool button =
      event.kind == EventKind::kMouse && (isMouseDown(event.type) || isMouseUp(event.type));
  if (event.kind == EventKind::kKeyboard && event.down) paceClientEvents(2, kdeSendNow);
  if (event.kind != EventKind::kKeyboard && !button) paceClientEvents(1, kdeSendNow);
  resumeAfterText(input);
  switch (event.kind) {
    case EventKind::kKeyboard:
      key(input, code, event.down);
      break;
    case EventKind::kMouse:
      moveTo(input, event.position);
      if (button) pressOrRelease(input, evdevButton(event.button), isMouseDown(event.type));
      break;
    case EventKind::kScroll:
      scroll(input, WL_POINTER_AXIS_VERTICAL_SCROLL, event.vertical, pendingVertical);
      scroll(input, WL_POINTER_AXIS_HORIZONTAL_SCROLL, event.horizontal, pendingHorizontal);
      break;
  }
  kdeSendSoon();
}

// The end of a burst of commands. Until the next one a physical pointer may
// move the cursor, which KWin tells the agent nothing of, so the next motion
// is sent even to the pixel the agent moved to last.
void kdeFlush() {
  org_kde_kwin_fake_input* input = kdeFakeInput();
  if (input == nullptr) return;
  resumeAfterText(input);
  lastPixel.reset();
  kdeSendNow();
}

SyncReport kdeSync() {
  kdeFlush();
  kdeSettle();
  // The round trip has also brought any change of the outputs.
  return {std::nullopt, outputRectangles()};
}

void kdeReleaseHeld() {
  org_kde_kwin_fake_input* input = kdeFakeInput();
  if (input == nullptr) return;
  letGo.clear();
  std::set<uint32_t> keys = kdeHeldKeys();
  for (uint32_t code : keys) key(input, code, false);
  std::set<uint32_t> buttons = heldButtons;
  for (uint32_t code : buttons) pressOrRelease(input, code, false);
  restoreUserLayout();
  kdeSendNow();
}

}  // namespace hidagent
