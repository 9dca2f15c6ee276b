// A notification observer registration owned like a member: it ends with its
// owner. Kept apart from the centre so that owners' headers stay light.
#pragma once

#include <cstdint>

namespace tov::fd {

// 0 is never a token.
using ObserverToken = std::uint64_t;

class NotificationCenter;

// One observer registration that ends with this object (or reset()): keep it
// as a member of the observer's owner, and the observer goes away with it.
// Move-only. The centre must outlive it (the default centre always does).
class Subscription {
public:
    Subscription() = default;
    Subscription(NotificationCenter& center, ObserverToken token) : center_(&center), token_(token) {}
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    // Removes the observer now.
    void reset();
    bool isActive() const { return token_ != 0; }

private:
    NotificationCenter* center_ = nullptr;
    ObserverToken token_ = 0;
};

} // namespace tov::fd
