#pragma once
// Capped commit counts: counts taken from a revision walk stop at 1000, so
// 1000 stands for "1000 or more".
#include <cstddef>

#include "git/core/handle.hpp"

namespace git {

inline constexpr size_t kWalkCountCap = 1000;

// Steps a walk the caller has set up (starting points, hidden commits, sorting)
// and returns how many items it yielded, 0 to 1000; an error item counts like a
// commit. The walk is used up and released.
size_t count_walk(Revwalk walk);

}  // namespace git
