// The compositor's outputs and where each lies in its global logical space,
// which pointer positions are in: from xdg-output where it is offered, else
// from each output's position, mode, scale and transform.
#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/events.h"

namespace hidagent {

// Registry announcements: an output, its removal, and the xdg-output manager.
void addOutput(wl_registry* registry, uint32_t name, uint32_t version);
void removeOutput(uint32_t name);
void bindOutputManager(wl_registry* registry, uint32_t name);

// Each output's logical rectangle, in the order the compositor announced them.
std::vector<ScreenBounds> outputRectangles();

// A position for absolute motion over the layout's extent: a whole pixel on
// the outputs, given relative to that extent.
struct LayoutPixel {
  uint32_t x;
  uint32_t y;
  uint32_t width;
  uint32_t height;
};

// The pixel of the outputs where `point` lands (nearestScreenPixel),
// relative to the layout's extent. None while no output has a size.
std::optional<LayoutPixel> placeOnOutputs(Point point);

// Forgets the outputs; the connection is gone.
void dropOutputs();

}  // namespace hidagent
