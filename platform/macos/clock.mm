// Clocks and the double-click interval from Foundation and AppKit.
#import <AppKit/AppKit.h>

#include "platform/clock.h"

namespace hidagent {

double wallClock() { return [[NSDate date] timeIntervalSince1970]; }

double systemUptime() { return [[NSProcessInfo processInfo] systemUptime]; }

double doubleClickInterval() { return [NSEvent doubleClickInterval]; }

}  // namespace hidagent
