// Internal: what a waiting thread of the layer blocks on. An epoll set holds
// an eventfd that wakes the thread and a timerfd for its next deadline; the
// caller adds its own descriptors under other keys.
#pragma once

#include <cstdint>

namespace tov::dispatch::detail {

struct WakeDescriptors {
    int epoll = -1;
    int wake = -1;
    int timer = -1;
};

// Opens the three, non-blocking and closed on exec, and adds the wake and timer
// descriptors to the set under `wakeKey` and `timerKey`. When one cannot be
// opened (the process is out of descriptors) or added, those opened are closed
// again, all three are -1, and the answer is the error number; else 0.
int openWakeDescriptors(WakeDescriptors& out, std::uint64_t wakeKey, std::uint64_t timerKey);

} // namespace tov::dispatch::detail
