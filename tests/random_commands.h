// Random command streams for fault tests, repeatable from a seed.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace hidagent::testing {

// Commands that press only keys that are up and release only keys that are
// down, so every release record of a stop must be of something held.
std::vector<std::string> randomCommands(std::mt19937& rng, int count);

}  // namespace hidagent::testing
