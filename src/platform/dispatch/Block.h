// Small types shared by the dispatch layer's interfaces.
#pragma once

#include <functional>

namespace tov::dispatch {

using Block = std::function<void()>;

// Whether a perform or a submission waits until the block has run.
enum class Wait { No, Yes };

// Result of waiting on a semaphore, a group, an operation.
enum class WaitResult { Done, TimedOut };

} // namespace tov::dispatch
