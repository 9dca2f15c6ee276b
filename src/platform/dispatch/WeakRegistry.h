// Internal: the live objects of one kind, held weakly, for shutdown to reach.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace tov::dispatch::detail {

template <class T> class WeakRegistry {
public:
    void add(const std::shared_ptr<T>& object)
    {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [](const std::weak_ptr<T>& w) { return w.expired(); });
        entries_.push_back(object);
    }
    // The objects still alive; the registry is emptied.
    std::vector<std::shared_ptr<T>> take()
    {
        std::vector<std::shared_ptr<T>> live;
        std::lock_guard lock(mutex_);
        for (const auto& weak : entries_) {
            if (auto object = weak.lock())
                live.push_back(std::move(object));
        }
        entries_.clear();
        return live;
    }

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<T>> entries_;
};

} // namespace tov::dispatch::detail
