// The Accessibility permission, which macOS requires for posting input events.
#include "platform/access.h"

#include <ApplicationServices/ApplicationServices.h>

namespace hidagent {

bool isProcessTrusted() { return AXIsProcessTrusted(); }

// macOS tells of a revoked permission only when asked; the watchdog asks every second.
void watchPermission(void (*)()) {}

}  // namespace hidagent
