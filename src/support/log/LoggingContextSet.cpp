// The locked context set.
#include "support/log/LoggingContextSet.h"

namespace tov {

// Guards one std::set with a mutex that each method holds to its end; currentSet() returns a copy,
// so callers can walk it without the lock.
void LoggingContextSet::addToSet(int context)
{
    std::lock_guard lock(mutex_);
    set_.insert(context);
}

void LoggingContextSet::removeFromSet(int context)
{
    std::lock_guard lock(mutex_);
    set_.erase(context);
}

std::vector<int> LoggingContextSet::currentSet() const
{
    std::lock_guard lock(mutex_);
    return std::vector<int>(set_.begin(), set_.end());
}

bool LoggingContextSet::isInSet(int context) const
{
    std::lock_guard lock(mutex_);
    return set_.count(context) != 0;
}

} // namespace tov
