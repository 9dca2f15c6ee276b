// Observer registry and synchronous delivery of notifications.
#include "foundation/NotificationCenter.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace tov::fd {

namespace {

// Which senders an observer accepts.
class SenderFilter {
public:
    // An object sender is kept as an address plus a weak reference, so the registration does not
    // prolong its life. Any other value, nil included, goes into value_.
    explicit SenderFilter(const Value& sender)
    {
        if (sender.isObject()) {
            Ref<Object> object = sender.object();
            identity_ = object.get();
            weak_ = object;
            return;
        }
        value_ = sender;
    }

    // The identity test has to come first. For an object filter value_ stays nil, and the nil test
    // below would then accept every sender.
    bool matches(const Value& object) const
    {
        if (identity_) {
            // Expired: a new object at the same address is not the sender.
            return object.isObject() && object.object().get() == identity_ && !weak_.expired();
        }
        return value_.isNil() || object.isEqual(value_);
    }

private:
    const Object* identity_ = nullptr;
    Weak<Object> weak_;
    Value value_;
};

// Decides how post() makes the call: None calls straight away, Weak locks the owner on the posting
// thread, and Queued hands the call to `deliver` and locks the owner there.
enum class Ownership { None, Weak, Queued };

} // namespace

// Shared by the registry, the snapshots taken by matching() and queued calls, so an observer
// outlives its removal while one of them still uses it. The const fields are read without the
// mutex; token and deliver must be set before the observer enters a list.
struct NotificationCenter::Observer {
    Observer(std::string_view n, const Value& from, Callback cb, Ownership o, const Weak<Object>& ownerRef)
        : name(n), sender(from), callback(std::move(cb)), ownership(o), owner(ownerRef),
          ownerIdentity(ownerRef.lock().get())
    {
    }

    ObserverToken token = 0;
    const std::string name;
    const SenderFilter sender;
    const Callback callback;
    const Ownership ownership;
    const Weak<Object> owner;
    // The bare address, for comparison only and never dereferenced. It lets removeObservers() find
    // the entry even while the owner can no longer be locked. It is null without an owner, or when
    // the owner was already gone at registration.
    const Object* const ownerIdentity;
    Deliver deliver = nullptr;
    // Atomic because post() reads it without the mutex while a removal sets it under the mutex.
    std::atomic<bool> removed{false};
};

// Never destroyed: threads of the libraries may still post while the
// process exits.
NotificationCenter& NotificationCenter::defaultCenter()
{
    // A union does not destroy its members by itself, and the empty destructor leaves `center`
    // alone at exit. The static is built on the first call, and the language makes that safe
    // across threads.
    union Holder {
        NotificationCenter center;
        Holder() : center() {}
        ~Holder() {}
    };
    static Holder holder;
    return holder.center;
}

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

ObserverToken NotificationCenter::addObserver(std::string_view name, const Value& sender, Callback callback)
{
    return add(std::make_shared<Observer>(name, sender, std::move(callback), Ownership::None, Weak<Object>()));
}

ObserverToken NotificationCenter::addObserver(std::string_view name, const Ref<Object>& sender, Callback callback)
{
    return addObserver(name, Value(sender), std::move(callback));
}

ObserverToken NotificationCenter::addObserver(const Weak<Object>& owner, std::string_view name, const Value& sender,
                                              Callback callback)
{
    return add(std::make_shared<Observer>(name, sender, std::move(callback), Ownership::Weak, owner));
}

ObserverToken NotificationCenter::addObserver(const Weak<Object>& owner, std::string_view name,
                                              const Ref<Object>& sender, Callback callback)
{
    return addObserver(owner, name, Value(sender), std::move(callback));
}

Subscription NotificationCenter::subscribe(std::string_view name, const Value& sender, Callback callback)
{
    return Subscription(*this, addObserver(name, sender, std::move(callback)));
}

Subscription NotificationCenter::subscribe(std::string_view name, const Ref<Object>& sender, Callback callback)
{
    return Subscription(*this, addObserver(name, sender, std::move(callback)));
}

Subscription NotificationCenter::subscribe(const Weak<Object>& owner, std::string_view name, const Value& sender,
                                           Callback callback)
{
    return Subscription(*this, addObserver(owner, name, sender, std::move(callback)));
}

Subscription NotificationCenter::subscribe(const Weak<Object>& owner, std::string_view name, const Value& sender,
                                           Deliver deliver, Callback callback)
{
    auto observer = std::make_shared<Observer>(name, sender, std::move(callback), Ownership::Queued, owner);
    // Set before add(): once the observer is in a list, another thread may post and read this
    // pointer.
    observer->deliver = deliver;
    return Subscription(*this, add(std::move(observer)));
}

// The source is left with no centre and token 0, so its own reset() does nothing and the observer
// is removed only once.
Subscription::Subscription(Subscription&& other) noexcept
    : center_(std::exchange(other.center_, nullptr)), token_(std::exchange(other.token_, 0))
{
}

Subscription& Subscription::operator=(Subscription&& other) noexcept
{
    if (this != &other) {
        // Ends the registration held so far, which would otherwise stay in the centre with no
        // token left to remove it. The self check above keeps a self-move from dropping its own
        // registration.
        reset();
        center_ = std::exchange(other.center_, nullptr);
        token_ = std::exchange(other.token_, 0);
    }
    return *this;
}

void Subscription::reset()
{
    // Token 0 means no registration, as the centre counts from 1. Clearing both fields afterwards
    // makes a second reset() harmless.
    if (center_ && token_)
        center_->removeObserver(token_);
    center_ = nullptr;
    token_ = 0;
}

ObserverToken NotificationCenter::add(std::shared_ptr<Observer> observer)
{
    std::lock_guard lock(mutex_);
    // Numbering and appending happen under one lock, so each list stays in ascending token order.
    // The merge in matching() relies on that.
    observer->token = nextToken_++;
    ObserverToken token = observer->token;
    ObserverList& list = observer->name.empty() ? everyName_ : byName_[observer->name];
    list.push_back(std::move(observer));
    return token;
}

// The caller must hold mutex_. Tokens are not indexed by name, so the lists are searched one after
// another; an unknown token changes nothing and gives false.
bool NotificationCenter::eraseLocked(ObserverToken token)
{
    auto take = [token](ObserverList& list) {
        auto it = std::find_if(list.begin(), list.end(), [token](const auto& o) { return o->token == token; });
        if (it == list.end())
            return false;
        (*it)->removed = true;
        list.erase(it);
        return true;
    };
    if (take(everyName_))
        return true;
    for (auto it = byName_.begin(); it != byName_.end(); ++it) {
        if (!take(it->second))
            continue;
        // Drops the name along with its last observer, so byName_ does not collect empty lists.
        // The erase invalidates the iterator, hence the return right after it.
        if (it->second.empty())
            byName_.erase(it);
        return true;
    }
    return false;
}

void NotificationCenter::removeObserver(ObserverToken token)
{
    std::lock_guard lock(mutex_);
    eraseLocked(token);
}

void NotificationCenter::removeObservers(const Object* owner)
{
    // Observers without an owner have a null ownerIdentity, so a null argument would otherwise
    // remove all of them.
    if (!owner)
        return;
    std::lock_guard lock(mutex_);
    auto drop = [owner](ObserverList& list) {
        std::erase_if(list, [owner](const auto& o) {
            if (o->ownerIdentity != owner)
                return false;
            o->removed = true;
            return true;
        });
    };
    drop(everyName_);
    for (auto it = byName_.begin(); it != byName_.end();) {
        drop(it->second);
        it = it->second.empty() ? byName_.erase(it) : std::next(it);
    }
}

// Observers of this name and of every name, merged back into registration order.
NotificationCenter::ObserverList NotificationCenter::matching(const Notification& notification)
{
    // The lock covers only the making of this snapshot. Callbacks run after it is released, so
    // they may add, remove or post without deadlocking on mutex_.
    std::lock_guard lock(mutex_);
    const ObserverList* named = nullptr;
    if (auto it = byName_.find(notification.name); it != byName_.end())
        named = &it->second;
    ObserverList out;
    out.reserve((named ? named->size() : 0) + everyName_.size());
    auto accepts = [&](const std::shared_ptr<Observer>& o) { return o->sender.matches(notification.object); };
    auto byToken = [](const auto& a, const auto& b) { return a->token < b->token; };
    if (!named) {
        std::copy_if(everyName_.begin(), everyName_.end(), std::back_inserter(out), accepts);
        return out;
    }
    std::copy_if(named->begin(), named->end(), std::back_inserter(out), accepts);
    auto middle = out.size();
    std::copy_if(everyName_.begin(), everyName_.end(), std::back_inserter(out), accepts);
    // Both halves are already sorted by token, so one merge restores registration order: named 2,
    // 5 followed by every-name 1, 4 becomes 1, 2, 4, 5.
    std::inplace_merge(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(middle), out.end(), byToken);
    return out;
}

void NotificationCenter::post(const Notification& notification)
{
    std::vector<ObserverToken> ownerGone;
    for (const std::shared_ptr<Observer>& o : matching(notification)) {
        // The snapshot still holds observers that an earlier callback in this loop has removed;
        // only the flag tells them apart.
        if (o->removed)
            continue;
        if (o->ownership == Ownership::None) {
            o->callback(notification);
            continue;
        }
        if (o->ownership == Ownership::Queued) {
            // Only a weak look here: the owner is taken where the call runs.
            if (o->owner.expired()) {
                ownerGone.push_back(o->token);
                continue;
            }
            // Captures the observer by shared pointer and the notification by copy, because the
            // call may run after this post has returned and the caller's notification is gone.
            o->deliver([o, notification] {
                // Asked again here, since the observer may have been removed between the post and
                // the moment the queued call runs.
                if (o->removed)
                    return;
                if (Ref<Object> owner = o->owner.lock())
                    o->callback(notification);
            });
            continue;
        }
        // A single lock() both tests the owner and holds it through the callback; a separate
        // expired() test would leave a gap in which it could die.
        Ref<Object> owner = o->owner.lock();
        if (!owner) {
            ownerGone.push_back(o->token);
            continue;
        }
        o->callback(notification);
    }
    if (ownerGone.empty())
        return;
    // Observers with dead owners are erased only now, as the mutex is not held during the loop.
    // Going by token makes it harmless if another thread has erased one meanwhile.
    std::lock_guard lock(mutex_);
    for (ObserverToken token : ownerGone)
        eraseLocked(token);
}

void NotificationCenter::post(std::string_view name, const Value& object, const Value& userInfo)
{
    post(Notification{std::string(name), object, userInfo});
}

void NotificationCenter::post(std::string_view name, const Ref<Object>& object, const Value& userInfo)
{
    post(Notification{std::string(name), Value(object), userInfo});
}

} // namespace tov::fd
