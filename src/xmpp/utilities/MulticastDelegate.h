// The one way the XMPP library tells its users about events: an ordered list
// of (delegate, queue) pairs. Each event goes to every live delegate that
// implements it, as a bound call queued on that delegate's own queue, so each
// delegate sees the events in the order its owner sent them and the sender
// never waits. Delegates are held weakly; a node whose delegate went is
// dropped at the next event that meets it.
//
// A delegate interface D names its optional methods in `enum class Method`
// and answers `bool respondsTo(Method) const` for the ones it implements.
// The owner changes and reads the list on its own serial queue only;
// enumerators are snapshots that may be walked on any queue.
#pragma once

#include "dispatch/Queue.h"
#include "foundation/Object.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace tov {

template <class D> class MulticastDelegateNode {
public:
    MulticastDelegateNode(const fd::Ref<D>& delegate, fd::Ref<dispatch::Queue> delegateQueue)
        : delegate_(delegate), identity_(delegate.get()), delegateQueue_(std::move(delegateQueue))
    {
    }

    // Safe from any thread; empty once the delegate is gone or cleared.
    fd::Ref<D> delegate() const
    {
        std::lock_guard lock(mutex_);
        return delegate_.lock();
    }
    void setDelegate(const fd::Ref<D>& delegate)
    {
        std::lock_guard lock(mutex_);
        delegate_ = delegate;
        identity_ = delegate.get();
    }
    // The object the node was made for, alive or not.
    const D* identity() const
    {
        std::lock_guard lock(mutex_);
        return identity_;
    }
    const fd::Ref<dispatch::Queue>& delegateQueue() const { return delegateQueue_; }

private:
    mutable std::mutex mutex_;
    fd::Weak<D> delegate_;
    const D* identity_;
    const fd::Ref<dispatch::Queue> delegateQueue_;
};

namespace multicast {

template <class T> struct IsRef : std::false_type {};
template <class T> struct IsRef<fd::Ref<T>> : std::true_type {
    using Element = T;
};

// A stored Ref<U> goes to a parameter T& (or const T&) as the object itself,
// so a sender can be kept alive by the queued call and still be passed by
// reference; everything else goes as it was stored.
template <class P, class S> decltype(auto) adapt(S& stored)
{
    using Target = std::remove_cvref_t<P>;
    if constexpr (std::is_reference_v<P> && IsRef<S>::value && !IsRef<Target>::value) {
        static_assert(std::is_base_of_v<Target, typename IsRef<S>::Element>, "argument does not match the method");
        return static_cast<std::remove_reference_t<P>&>(*stored);
    } else {
        return (stored);
    }
}

template <class C, class... Params, class Tuple, std::size_t... I>
void call(C& target, void (C::*method)(Params...), Tuple& stored, std::index_sequence<I...>)
{
    (target.*method)(adapt<Params>(std::get<I>(stored))...);
}

template <class C, class D> fd::Ref<C> as(const fd::Ref<D>& delegate)
{
    if constexpr (std::is_same_v<C, D>)
        return delegate;
    else
        return std::dynamic_pointer_cast<C>(delegate);
}

} // namespace multicast

template <class D> class MulticastDelegateEnumerator {
public:
    using Node = MulticastDelegateNode<D>;
    using Method = typename D::Method;

    explicit MulticastDelegateEnumerator(std::vector<fd::Ref<Node>> delegateNodes)
        : delegateNodes_(std::move(delegateNodes)), numNodes_(static_cast<std::uint32_t>(delegateNodes_.size()))
    {
    }

    // Dead delegates included.
    std::uint32_t count() const { return numNodes_; }
    template <class C> std::uint32_t countOfClass() const
    {
        std::uint32_t n = 0;
        for (const auto& node : delegateNodes_)
            n += multicast::as<C>(node->delegate()) ? 1 : 0;
        return n;
    }
    std::uint32_t countForSelector(Method method) const
    {
        std::uint32_t n = 0;
        for (const auto& node : delegateNodes_)
            if (fd::Ref<D> d = node->delegate(); d && d->respondsTo(method))
                ++n;
        return n;
    }

    // The next live delegate and its queue (either out slot may be null).
    bool getNextDelegate(fd::Ref<D>* delegate, fd::Ref<dispatch::Queue>* queue)
    {
        return next(delegate, queue, [](const fd::Ref<D>&) { return true; });
    }
    bool getNextDelegate(fd::Ref<D>* delegate, fd::Ref<dispatch::Queue>* queue, Method forSelector)
    {
        return next(delegate, queue, [forSelector](const fd::Ref<D>& d) { return d->respondsTo(forSelector); });
    }
    template <class C> bool getNextDelegateOfClass(fd::Ref<C>* delegate, fd::Ref<dispatch::Queue>* queue)
    {
        fd::Ref<D> found;
        bool ok = next(&found, queue, [](const fd::Ref<D>& d) { return multicast::as<C>(d) != nullptr; });
        if (ok && delegate)
            *delegate = multicast::as<C>(found);
        return ok;
    }

private:
    template <class Match> bool next(fd::Ref<D>* delegate, fd::Ref<dispatch::Queue>* queue, Match match)
    {
        while (currentNodeIndex_ < numNodes_) {
            const auto& node = delegateNodes_[currentNodeIndex_++];
            fd::Ref<D> d = node->delegate();
            if (!d || !match(d))
                continue;
            if (delegate)
                *delegate = std::move(d);
            if (queue)
                *queue = node->delegateQueue();
            return true;
        }
        return false;
    }

    std::vector<fd::Ref<Node>> delegateNodes_;
    std::uint32_t numNodes_;
    std::uint32_t currentNodeIndex_ = 0;
};

template <class D> class MulticastDelegate {
public:
    using Node = MulticastDelegateNode<D>;
    using Method = typename D::Method;

    MulticastDelegate() = default;
    MulticastDelegate(const MulticastDelegate&) = delete;
    MulticastDelegate& operator=(const MulticastDelegate&) = delete;
    ~MulticastDelegate() { removeAllDelegates(); }

    // The same delegate may be added more than once; it is then called once per node.
    void addDelegate(const fd::Ref<D>& delegate, const fd::Ref<dispatch::Queue>& queue)
    {
        if (delegate && queue)
            nodes_.push_back(fd::make<Node>(delegate, queue));
    }
    // Every node of the delegate on that queue (no queue: on any queue).
    void removeDelegate(const D* delegate, const fd::Ref<dispatch::Queue>& queue)
    {
        if (!delegate)
            return;
        for (std::size_t i = nodes_.size(); i-- > 0;) {
            const fd::Ref<Node>& node = nodes_[i];
            if (node->identity() != delegate || (queue && node->delegateQueue() != queue))
                continue;
            // An enumerator that still holds the node skips it from now on.
            node->setDelegate(nullptr);
            nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    void removeDelegate(const D* delegate) { removeDelegate(delegate, nullptr); }
    void removeAllDelegates()
    {
        for (const fd::Ref<Node>& node : nodes_)
            node->setDelegate(nullptr);
        nodes_.clear();
    }

    // Nodes whose delegate is gone included, until an event prunes them.
    std::uint32_t count() const { return static_cast<std::uint32_t>(nodes_.size()); }
    template <class C> std::uint32_t countOfClass() const { return delegateEnumerator()->template countOfClass<C>(); }
    std::uint32_t countForSelector(Method method) const { return delegateEnumerator()->countForSelector(method); }
    bool hasDelegateThatRespondsToSelector(Method method) const
    {
        for (const fd::Ref<Node>& node : nodes_)
            if (fd::Ref<D> d = node->delegate(); d && d->respondsTo(method))
                return true;
        return false;
    }
    fd::Ref<MulticastDelegateEnumerator<D>> delegateEnumerator() const
    {
        return fd::make<MulticastDelegateEnumerator<D>>(nodes_);
    }

    // Sends `method` with the arguments to every live delegate that responds
    // to `which` (C may be a sub-interface of D; delegates that are not a C
    // are passed over). Each call holds its own copies of the arguments and
    // the delegate until it has run.
    template <class C, class... Params, class... Args>
    void invoke(Method which, void (C::*method)(Params...), const Args&... args)
    {
        static_assert(sizeof...(Params) == sizeof...(Args), "wrong number of arguments");
        bool sawGone = false;
        for (const fd::Ref<Node>& node : nodes_) {
            fd::Ref<D> d = node->delegate();
            if (!d) {
                sawGone = true;
                continue;
            }
            if (!d->respondsTo(which))
                continue;
            fd::Ref<C> target = multicast::as<C>(d);
            if (!target)
                continue;
            node->delegateQueue()->async(
                [target, method, hold = hold_, stored = std::tuple<std::decay_t<Args>...>(args...)]() mutable {
                    multicast::call(*target, method, stored, std::index_sequence_for<Params...>{});
                });
        }
        if (sawGone)
            prune();
    }

    // Every call queued while a hold is set keeps it until the call has run:
    // its owner learns when the delegates are done with what it sent.
    void setHold(std::shared_ptr<void> hold) { hold_ = std::move(hold); }
    const std::shared_ptr<void>& hold() const { return hold_; }

private:
    void prune()
    {
        std::erase_if(nodes_, [](const fd::Ref<Node>& node) { return !node->delegate(); });
    }

    std::vector<fd::Ref<Node>> nodes_;
    std::shared_ptr<void> hold_;
};

} // namespace tov
