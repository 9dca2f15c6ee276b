// Flags set by hand, with change reports on the setter's thread.
#include "network/ManualReachabilitySource.h"

namespace tov::net {

// Keeps flags per target and a fallback for the others, all guarded by one mutex. A setter stores
// first and then reports, so a handler that asks again sees the new flags.
std::optional<ReachabilityFlags> ManualReachabilitySource::flags(const ReachabilityTarget& target)
{
    std::lock_guard lock(mutex_);
    for (const auto& [t, f] : perTarget_)
        if (t == target)
            return f;
    return flags_;
}

bool ManualReachabilitySource::startWatching()
{
    std::lock_guard lock(mutex_);
    return watching_ == Watching::Possible;
}

void ManualReachabilitySource::setFlags(std::optional<ReachabilityFlags> flags)
{
    {
        // The inner scope ends the lock before reportChange(): the mutex is not recursive, so a
        // handler calling flags() under it would deadlock.
        std::lock_guard lock(mutex_);
        flags_ = flags;
    }
    reportChange();
}

void ManualReachabilitySource::setFlags(const ReachabilityTarget& target, std::optional<ReachabilityFlags> flags)
{
    {
        std::lock_guard lock(mutex_);
        auto it = perTarget_.begin();
        while (it != perTarget_.end() && !(it->first == target))
            ++it;
        // Setting nullopt keeps the entry, so that target answers "cannot be read" and does not
        // return to the shared flags.
        if (it == perTarget_.end())
            perTarget_.emplace_back(target, flags);
        else
            it->second = flags;
    }
    reportChange();
}

void ManualReachabilitySource::setWatching(Watching watching)
{
    std::lock_guard lock(mutex_);
    watching_ = watching;
}

} // namespace tov::net
