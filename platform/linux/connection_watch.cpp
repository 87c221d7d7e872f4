#include "platform/linux/connection_watch.h"

namespace hidagent {

void startWatch(ConnectionWatch& watch, int fd, Handler dispatch, void (*lost)()) {
  if (watch.source != nullptr) return;
  watch.lost = lost;
  watch.source = makeReadSource(fd, dispatch);
  if (watch.source != nullptr) resumeSource(watch.source);
}

void tellLoss(ConnectionWatch& watch) {
  if (watch.told) return;
  watch.told = true;
  if (watch.source != nullptr) cancelSource(watch.source);
  if (watch.lost != nullptr) watch.lost();
}

}  // namespace hidagent
