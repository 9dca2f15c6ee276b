// The notification centre: named notifications delivered synchronously, on the
// posting thread, to observers in the order they registered.
//
// Removing an observer during a post takes effect at once: it is not called
// later in that post. Observers added during a post get only later posts. An
// observer removed on another thread while a post is running there may still
// be called once. There are no queued or coalesced notifications.
#pragma once

#include "foundation/Object.h"
#include "foundation/Subscription.h"
#include "foundation/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tov::fd {

struct Notification {
    std::string name;
    Value object;   // the sender: nil, a value, or an object reference
    Value userInfo; // nil or a dictionary
};

class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // An empty name observes every notification. A nil sender accepts any
    // sender; an object sender matches by identity (and is not kept alive),
    // any other value by equality.
    ObserverToken addObserver(std::string_view name, const Value& sender, Callback callback);
    ObserverToken addObserver(std::string_view name, const Ref<Object>& sender, Callback callback);
    // Bound to an owner: does nothing once the owner is gone, and the owner
    // stays alive while its callback runs.
    ObserverToken addObserver(const Weak<Object>& owner, std::string_view name, const Value& sender,
                              Callback callback);
    ObserverToken addObserver(const Weak<Object>& owner, std::string_view name, const Ref<Object>& sender,
                              Callback callback);

    // The same registrations, removed when the returned subscription goes.
    [[nodiscard]] Subscription subscribe(std::string_view name, const Value& sender, Callback callback);
    [[nodiscard]] Subscription subscribe(std::string_view name, const Ref<Object>& sender, Callback callback);
    [[nodiscard]] Subscription subscribe(const Weak<Object>& owner, std::string_view name, const Value& sender,
                                         Callback callback);

    // Queued delivery: each matching post hands a call to `deliver` (the main
    // queue's, say), and that call runs the callback while the owner lives.
    // The posting thread never holds the owner, so an owner whose last
    // reference goes while a post is under way ends where `deliver` runs.
    using Deliver = void (*)(std::function<void()> call);
    [[nodiscard]] Subscription subscribe(const Weak<Object>& owner, std::string_view name, const Value& sender,
                                         Deliver deliver, Callback callback);

    void removeObserver(ObserverToken token);
    // Every observer registered with this owner.
    void removeObservers(const Object* owner);

    void post(const Notification& notification);
    void post(std::string_view name, const Value& object = Value(), const Value& userInfo = Value());
    void post(std::string_view name, const Ref<Object>& object, const Value& userInfo = Value());

private:
    struct Observer;
    using ObserverList = std::vector<std::shared_ptr<Observer>>;

    ObserverToken add(std::shared_ptr<Observer> observer);
    ObserverList matching(const Notification& notification);
    bool eraseLocked(ObserverToken token);

    std::mutex mutex_;
    ObserverToken nextToken_ = 1;
    std::unordered_map<std::string, ObserverList> byName_;
    ObserverList everyName_;
};

} // namespace tov::fd
