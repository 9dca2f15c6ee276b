// Empties the regular-expression caches when the system runs short of memory.
#pragma once

namespace tov {

class RxLowMemoryWarningObserver {
public:
    RxLowMemoryWarningObserver() = delete;
    // The handler for the memory-warning notification. The caches' lock is
    // only ever held for lookups, so this waits at most for one of those.
    static void lowMemoryWarning();
};

} // namespace tov
