// The real-time limit of the dispatch tests' waits, which only fail when the code is broken.
#pragma once

namespace tov::dispatch::testing {

inline constexpr double kLimit = 20;

} // namespace tov::dispatch::testing
