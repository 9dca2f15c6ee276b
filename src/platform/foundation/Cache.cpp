// The memory cache: entries in insertion order under one lock, so the oldest
// goes first when a limit is passed.
#include "foundation/Cache.h"

#include "foundation/NotificationCenter.h"

#include <functional>
#include <list>
#include <mutex>
#include <unordered_map>

namespace tov::fd {

namespace cache_detail {

// Stores values in a list kept in insertion order, with a hash index from key to list position,
// and one mutex guards both along with the running cost and the limits. A write takes any old
// entry out, appends the new one at the back and then trims from the front; a lookup changes no
// order, so eviction goes by age of insertion and not by use. The State methods ending in Locked
// expect the caller to hold the mutex already. A memory warning reaches the same State through a
// weak pointer and clears it.
struct KeyHash {
    using is_transparent = void;
    // Together with is_transparent and std::equal_to<>, this lets find() take a string_view
    // without first building a std::string.
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct Entry {
    std::string key;
    Value value;
    std::size_t cost = 0;
};

} // namespace cache_detail

struct Cache::State {
    mutable std::mutex mutex;
    std::string name;
    std::list<cache_detail::Entry> order; // oldest first
    // The stored iterators stay valid because a list never moves its nodes: adding or erasing one
    // entry leaves the others' iterators usable.
    std::unordered_map<std::string, std::list<cache_detail::Entry>::iterator, cache_detail::KeyHash, std::equal_to<>>
        index;
    std::size_t totalCost = 0;
    std::size_t totalCostLimit = 0;
    std::size_t countLimit = 0;

    void eraseLocked(std::list<cache_detail::Entry>::iterator it)
    {
        totalCost -= it->cost;
        // The index goes first, since the key it is looked up by lives inside the list entry that
        // the next line destroys.
        index.erase(it->key);
        order.erase(it);
    }

    void trimLocked()
    {
        // A limit of 0 switches its test off. With a cost limit of 10 and entries costing 4 and 5,
        // adding one of 12 makes 21, then 17, 12 and 0 as entries go, so an entry dearer than the
        // limit evicts everything, itself included.
        while (!order.empty() && ((countLimit && order.size() > countLimit) ||
                                  (totalCostLimit && totalCost > totalCostLimit)))
            eraseLocked(order.begin());
    }

    void clearLocked()
    {
        index.clear();
        order.clear();
        totalCost = 0;
    }
};

Cache::Cache() : state_(std::make_shared<State>())
{
    // The observer holds no strong reference, so a registered callback does not keep the State
    // alive, and one that runs after the cache is gone finds nothing to lock.
    std::weak_ptr<State> weak = state_;
    observer_ = NotificationCenter::defaultCenter().addObserver(
        kCacheMemoryWarningNotification, Value(), [weak](const Notification&) {
            if (auto state = weak.lock()) {
                std::lock_guard lock(state->mutex);
                state->clearLocked();
            }
        });
}

Cache::~Cache()
{
    NotificationCenter::defaultCenter().removeObserver(observer_);
}

std::string Cache::name() const
{
    std::lock_guard lock(state_->mutex);
    return state_->name;
}

void Cache::setName(std::string name)
{
    std::lock_guard lock(state_->mutex);
    state_->name = std::move(name);
}

Value Cache::objectForKey(std::string_view key) const
{
    std::lock_guard lock(state_->mutex);
    auto it = state_->index.find(key);
    return it == state_->index.end() ? Value() : it->second->value;
}

void Cache::setObject(const Value& value, std::string_view key, std::size_t cost)
{
    // Handled before the lock is taken, because removeObjectForKey locks the same non-recursive
    // mutex.
    if (value.isNil()) {
        removeObjectForKey(key);
        return;
    }
    Value old; // released outside the lock
    std::lock_guard lock(state_->mutex);
    if (auto it = state_->index.find(key); it != state_->index.end()) {
        old = std::move(it->second->value);
        state_->eraseLocked(it->second);
    }
    state_->order.push_back(cache_detail::Entry{std::string(key), value, cost});
    state_->index.emplace(state_->order.back().key, std::prev(state_->order.end()));
    state_->totalCost += cost;
    state_->trimLocked();
}

void Cache::removeObjectForKey(std::string_view key)
{
    std::lock_guard lock(state_->mutex);
    if (auto it = state_->index.find(key); it != state_->index.end())
        state_->eraseLocked(it->second);
}

void Cache::removeAllObjects()
{
    std::lock_guard lock(state_->mutex);
    state_->clearLocked();
}

std::size_t Cache::count() const
{
    std::lock_guard lock(state_->mutex);
    return state_->order.size();
}

std::size_t Cache::totalCostLimit() const
{
    std::lock_guard lock(state_->mutex);
    return state_->totalCostLimit;
}

void Cache::setTotalCostLimit(std::size_t limit)
{
    std::lock_guard lock(state_->mutex);
    state_->totalCostLimit = limit;
    state_->trimLocked();
}

std::size_t Cache::countLimit() const
{
    std::lock_guard lock(state_->mutex);
    return state_->countLimit;
}

void Cache::setCountLimit(std::size_t limit)
{
    std::lock_guard lock(state_->mutex);
    state_->countLimit = limit;
    state_->trimLocked();
}

} // namespace tov::fd
