// The Accessibility permission, which macOS requires for posting input events.
#include <ApplicationServices/ApplicationServices.h>

#include "platform/access.h"

namespace hidagent {

bool isProcessTrusted() { return AXIsProcessTrusted(); }

// macOS tells of a revoked permission only when asked; the watchdog asks every second.
void watchPermission(void (*)()) {}

}  // namespace hidagent
