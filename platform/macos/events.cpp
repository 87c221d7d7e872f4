// Input events through Quartz event services: created without an event
// source, posted at the HID event tap, released after posting.
#include "platform/events.h"

#include <ApplicationServices/ApplicationServices.h>

#include <vector>

namespace hidagent {

namespace {

// The platform event behind our opaque handle.
CGEventRef cg(Event* event) { return reinterpret_cast<CGEventRef>(event); }
Event* wrap(CGEventRef event) { return reinterpret_cast<Event*>(event); }

}  // namespace

std::optional<Point> cursorLocation() {
  CGEventRef event = CGEventCreate(nullptr);
  if (event == nullptr) return std::nullopt;
  CGPoint location = CGEventGetLocation(event);
  CFRelease(event);
  return Point{location.x, location.y};
}

Event* createKeyboardEvent(uint16_t code, bool down) {
  return wrap(CGEventCreateKeyboardEvent(nullptr, static_cast<CGKeyCode>(code), down));
}

Event* createMouseEvent(uint32_t type, Point position, uint32_t button) {
  return wrap(CGEventCreateMouseEvent(nullptr, static_cast<CGEventType>(type),
                                      CGPointMake(position.x, position.y),
                                      static_cast<CGMouseButton>(button)));
}

Event* createScrollWheelEvent(int32_t vertical, int32_t horizontal) {
  return wrap(
      CGEventCreateScrollWheelEvent2(nullptr, kCGScrollEventUnitPixel, 2, vertical, horizontal, 0));
}

void setFlags(Event* event, uint64_t flags) {
  CGEventSetFlags(cg(event), static_cast<CGEventFlags>(flags));
}

void setClickState(Event* event, int64_t count) {
  CGEventSetIntegerValueField(cg(event), kCGMouseEventClickState, count);
}

// Quartz types any character a text event carries.
bool setUnicodeString(Event* event, const char16_t* units, size_t count) {
  CGEventKeyboardSetUnicodeString(cg(event), static_cast<UniCharCount>(count),
                                  reinterpret_cast<const UniChar*>(units));
  return true;
}

void post(Event* event) {
  CGEventPost(kCGHIDEventTap, cg(event));
  CFRelease(cg(event));
}

// CGEventPost sends each event at once.
void flushEvents() {}

// CGEventPost has handed each event to the system when it returns, so there is
// nothing to wait for: the report is the cursor and the active displays, the
// main display first, in points of the global display space.
SyncReport syncEvents() {
  SyncReport report;
  report.position = cursorLocation();
  uint32_t count = 0;
  if (CGGetActiveDisplayList(0, nullptr, &count) != kCGErrorSuccess || count == 0) return report;
  std::vector<CGDirectDisplayID> displays(count);
  if (CGGetActiveDisplayList(count, displays.data(), &count) != kCGErrorSuccess) return report;
  for (uint32_t i = 0; i < count; i++) {
    CGRect bounds = CGDisplayBounds(displays[i]);
    report.screens.push_back(
        {bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height});
  }
  return report;
}

// Quartz borrows nothing that needs giving back.
void closeEvents() {}

}  // namespace hidagent
