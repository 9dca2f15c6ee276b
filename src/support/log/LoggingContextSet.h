// A set of logging contexts that any thread may read and change.
#pragma once

#include <mutex>
#include <set>
#include <vector>

namespace tov {

class LoggingContextSet {
public:
    void addToSet(int context);
    void removeFromSet(int context);
    // In no particular order.
    std::vector<int> currentSet() const;
    bool isInSet(int context) const;

private:
    mutable std::mutex mutex_;
    std::set<int> set_;
};

} // namespace tov
