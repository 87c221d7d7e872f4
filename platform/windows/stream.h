// Standard output on Windows, as the loop watches it.
#pragma once

#include <windows.h>

namespace hidagent {

// An event set while the thread that writes standard output waits for bytes,
// that is while writeOutput would take some.
HANDLE outputIdle();

}  // namespace hidagent
