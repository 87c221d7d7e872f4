// The outputs, followed as the compositor announces and changes them. With
// xdg-output each output's logical position and size come from the
// compositor itself, whatever its scale (fractional ones included) and
// transform; without it they are worked out from wl_output's own events.
#include "platform/wayland/outputs.h"

#include <algorithm>
#include <memory>

#include "platform/linux/backend.h"
#include "xdg-output-client.h"

namespace hidagent {

namespace {

struct Output {
  uint32_t name;  // the registry's name of its global
  wl_output* output;
  zxdg_output_v1* logical;  // none without xdg-output
  // From wl_output: the position, the current mode, the scale and the transform.
  int32_t x, y;
  int32_t modeWidth, modeHeight;
  int32_t scale = 1;
  int32_t transform;
  // From xdg-output, once it has told them.
  bool hasLogical;
  int32_t logicalX, logicalY, logicalWidth, logicalHeight;
};

std::vector<std::unique_ptr<Output>> outputs;
zxdg_output_manager_v1* manager;

Output& of(void* data) { return *static_cast<Output*>(data); }

void geometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*,
              const char*, int32_t transform) {
  of(data).x = x;
  of(data).y = y;
  of(data).transform = transform;
}

void mode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
  if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
  of(data).modeWidth = width;
  of(data).modeHeight = height;
}

void done(void*, wl_output*) {}

void scale(void* data, wl_output*, int32_t factor) {
  if (factor > 0) of(data).scale = factor;
}

// Bound at version 2 at most, so the name and description never come.
void text(void*, wl_output*, const char*) {}

const wl_output_listener outputListener = {geometry, mode, done, scale, text, text};

void logicalPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
  of(data).logicalX = x;
  of(data).logicalY = y;
  of(data).hasLogical = true;
}

void logicalSize(void* data, zxdg_output_v1*, int32_t width, int32_t height) {
  of(data).logicalWidth = width;
  of(data).logicalHeight = height;
  of(data).hasLogical = true;
}

void logicalDone(void*, zxdg_output_v1*) {}

// Bound at version 1, so the name and description never come.
const zxdg_output_v1_listener logicalListener = {logicalPosition, logicalSize, logicalDone, nullptr,
                                                 nullptr};

void watchLogical(Output& output) {
  if (manager == nullptr || output.logical != nullptr) return;
  output.logical = zxdg_output_manager_v1_get_xdg_output(manager, output.output);
  zxdg_output_v1_add_listener(output.logical, &logicalListener, &output);
}

ScreenBounds rectangle(const Output& output) {
  if (output.hasLogical) {
    return {static_cast<double>(output.logicalX), static_cast<double>(output.logicalY),
            static_cast<double>(output.logicalWidth), static_cast<double>(output.logicalHeight)};
  }
  // The odd transforms (90 and 270 degrees, flipped or not) turn the mode on its side.
  bool sideways = output.transform % 2 == 1;
  int32_t width = sideways ? output.modeHeight : output.modeWidth;
  int32_t height = sideways ? output.modeWidth : output.modeHeight;
  return {static_cast<double>(output.x), static_cast<double>(output.y),
          static_cast<double>(std::max(width, 0) / output.scale),
          static_cast<double>(std::max(height, 0) / output.scale)};
}

}  // namespace

void addOutput(wl_registry* registry, uint32_t name, uint32_t version) {
  auto output = std::make_unique<Output>();
  output->name = name;
  output->output = static_cast<wl_output*>(
      wl_registry_bind(registry, name, &wl_output_interface, version < 2 ? version : 2));
  wl_output_add_listener(output->output, &outputListener, output.get());
  watchLogical(*output);
  outputs.push_back(std::move(output));
}

void removeOutput(uint32_t name) {
  for (auto it = outputs.begin(); it != outputs.end(); ++it) {
    if ((*it)->name != name) continue;
    if ((*it)->logical != nullptr) zxdg_output_v1_destroy((*it)->logical);
    wl_output_destroy((*it)->output);
    outputs.erase(it);
    return;
  }
}

void bindOutputManager(wl_registry* registry, uint32_t name) {
  if (manager != nullptr) return;
  manager = static_cast<zxdg_output_manager_v1*>(
      wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, 1));
  for (auto& output : outputs) watchLogical(*output);
}

std::vector<ScreenBounds> outputRectangles() {
  std::vector<ScreenBounds> rectangles;
  for (const auto& output : outputs) rectangles.push_back(rectangle(*output));
  return rectangles;
}

std::optional<LayoutPixel> placeOnOutputs(Point point) {
  std::vector<ScreenBounds> screens = outputRectangles();
  std::optional<ScreenPixel> pixel = nearestScreenPixel(screens, point);
  if (!pixel) return std::nullopt;
  // Absolute motion spans the extent of every output with a size.
  double left = pixel->x, top = pixel->y, right = pixel->x + 1, bottom = pixel->y + 1;
  for (const ScreenBounds& screen : screens) {
    if (screen.width < 1 || screen.height < 1) continue;
    left = std::min(left, screen.x), top = std::min(top, screen.y);
    right = std::max(right, screen.x + screen.width);
    bottom = std::max(bottom, screen.y + screen.height);
  }
  return LayoutPixel{static_cast<uint32_t>(pixel->x - left), static_cast<uint32_t>(pixel->y - top),
                     static_cast<uint32_t>(right - left), static_cast<uint32_t>(bottom - top)};
}

void dropOutputs() {
  while (!outputs.empty()) removeOutput(outputs.back()->name);
  if (manager != nullptr) zxdg_output_manager_v1_destroy(manager);
  manager = nullptr;
}

}  // namespace hidagent
