// Letting go of everything the agent holds.
#pragma once

namespace hidagent {

// Releases held keys in ascending code order, then pressed buttons, and
// forgets the click history. Safe with nothing held and safe to repeat.
void releaseAll();

}  // namespace hidagent
