// Where the reachability service gets its answers: the machine's routing
// state (NetlinkReachabilitySource) or, in tests, flags set by hand
// (ManualReachabilitySource).
#pragma once

#include "network/ReachabilityTarget.h"

#include <functional>
#include <mutex>
#include <optional>

namespace tov::net {

class ReachabilitySource {
public:
    ReachabilitySource() = default;
    virtual ~ReachabilitySource() = default;
    ReachabilitySource(const ReachabilitySource&) = delete;
    ReachabilitySource& operator=(const ReachabilitySource&) = delete;

    // The flags of the target now; nothing when they cannot be read. Any thread.
    virtual std::optional<ReachabilityFlags> flags(const ReachabilityTarget& target) = 0;

    // A non-empty handler starts change reports: it runs, on any thread,
    // whenever what the flags are read from may have changed. An empty one
    // stops them. False when the source cannot report changes.
    bool setChangeHandler(std::function<void()> handler);

protected:
    // Reports begin and end; startWatching answers false when they cannot.
    virtual bool startWatching() = 0;
    virtual void stopWatching() = 0;
    // Runs the handler, if any, on the calling thread (without any lock held here).
    void reportChange();

private:
    std::mutex mutex_;
    std::function<void()> handler_;
};

} // namespace tov::net
