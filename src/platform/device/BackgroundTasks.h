// Background tasks: work that asks to go on when the application leaves the
// foreground. A task is open from begin to end; when the system takes the
// time back it calls each open task's expiry handler, which must end it.
//
// Nothing here suspends the application: expiry happens only through
// expireAll() (the application's lifecycle or a test calls it).
#pragma once

#include <cstdint>
#include <functional>

namespace tov::device {

using BackgroundTaskIdentifier = std::uint64_t;
inline constexpr BackgroundTaskIdentifier kInvalidBackgroundTask = 0;

class BackgroundTasks {
public:
    // A new open task; the handler may be empty.
    static BackgroundTaskIdentifier begin(std::function<void()> expirationHandler);
    // Ends an open task; an unknown or ended identifier is ignored.
    static void end(BackgroundTaskIdentifier task);
    static bool isOpen(BackgroundTaskIdentifier task);
    // Calls the expiry handler of every open task, on the calling thread, in the order begun.
    static void expireAll();
};

} // namespace tov::device
