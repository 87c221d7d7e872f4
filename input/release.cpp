#include "input/release.h"

#include "agent/state.h"
#include "input/keys.h"
#include "input/pointer.h"

namespace hidagent {

void releaseAll() {
  // key() removes the code first, so each release carries the flags of the keys still held.
  while (!heldKeys.empty()) key(*heldKeys.begin(), false);
  if (buttons != 0) pointer(0);
  clicks.clear();
}

}  // namespace hidagent
