// Drives the main run loop until a condition holds, bounded in real time, so
// tests wait for callbacks instead of sleeping.
#pragma once

#include <chrono>
#include <functional>

namespace tov::testing {

// Runs the main run loop (on the main thread) until done() answers true or
// `bound` real time has passed; answers done().
bool runMainLoopUntil(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(20));

} // namespace tov::testing
