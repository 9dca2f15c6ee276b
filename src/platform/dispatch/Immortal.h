// Internal: process-wide objects that are built on first use and never
// destroyed, so threads still running at exit never see them torn down.
#pragma once

#include <new>
#include <utility>

namespace tov::dispatch::detail {

template <class T> class Immortal {
public:
    template <class... Args> explicit Immortal(Args&&... args)
    {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
    T* operator->() { return &get(); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

} // namespace tov::dispatch::detail
