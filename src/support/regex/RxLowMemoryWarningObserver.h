// Empties the regular-expression caches when the system runs short of memory.
#pragma once

namespace tov {

// The notification the handler observes.
inline constexpr const char* kRxMemoryWarningNotification = "UIApplicationDidReceiveMemoryWarningNotification";

class RxLowMemoryWarningObserver {
public:
    RxLowMemoryWarningObserver() = delete;
    // Registers the handler with the default notification centre; only the
    // first call does anything. The caches call this when first used.
    static void registerOnce();
    // The caches' lock is only ever held for lookups, so this waits at most
    // for one of those.
    static void lowMemoryWarning();
};

} // namespace tov
