// Where a pointer position lands on the screens, shared by the backends that
// move the pointer in global coordinates.
#include <algorithm>
#include <cmath>

#include "platform/linux/backend.h"

namespace hidagent {

std::optional<ScreenPixel> nearestScreenPixel(const std::vector<ScreenBounds>& screens,
                                              Point point) {
  double x = std::round(point.x), y = std::round(point.y);
  std::optional<ScreenPixel> best;
  double bestDistance = INFINITY;
  for (size_t i = 0; i < screens.size(); i++) {
    const ScreenBounds& screen = screens[i];
    if (screen.width < 1 || screen.height < 1) continue;
    // The pixel of this screen nearest the point; the first screen wins a tie.
    double nearX = std::clamp(x, screen.x, screen.x + screen.width - 1);
    double nearY = std::clamp(y, screen.y, screen.y + screen.height - 1);
    double distance = (x - nearX) * (x - nearX) + (y - nearY) * (y - nearY);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = ScreenPixel{i, nearX, nearY};
    }
  }
  return best;
}

}  // namespace hidagent
