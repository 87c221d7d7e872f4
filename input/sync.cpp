#include "input/sync.h"

#include <vector>

#include "agent/records.h"
#include "agent/state.h"
#include "platform/events.h"

namespace hidagent {

namespace {

// Enough for any desk, and keeps the record within one line.
constexpr size_t kMaxScreens = 16;

}  // namespace

void handleSync(const Command&) {
  // Dry run posts nothing, so there is nothing to wait for; the position is
  // the one the commands set, and no screen is known.
  SyncReport report;
  if (dryRun) {
    report.position = position;
  } else {
    report = syncEvents();
  }
  if (report.screens.size() > kMaxScreens) report.screens.resize(kMaxScreens);
  std::vector<std::vector<RecordField>> screens;
  for (const ScreenBounds& screen : report.screens) {
    screens.push_back(
        {{"x", screen.x}, {"y", screen.y}, {"width", screen.width}, {"height", screen.height}});
  }
  RecordObjects objects(screens);
  if (report.position) {
    emit({{"type", "sync"},
          {"x", report.position->x},
          {"y", report.position->y},
          {"screens", objects}});
  } else {
    emit({{"type", "sync"}, {"screens", objects}});
  }
}

}  // namespace hidagent
