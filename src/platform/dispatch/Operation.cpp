// Operations: state, observers, dependencies, completion.
#include "dispatch/Operation.h"

#include "dispatch/Diagnostics.h"
#include "dispatch/Queue.h"

#include <algorithm>

namespace tov::dispatch {

// Tracks an operation's life through flags guarded by mutex_ and announces changes by key to
// observers. A dependency is an observer on the other operation's finished key that makes this one
// announce its readiness again; the destructor takes those observers back. Announcing the finished
// key also leads to finishedChanged(), which wakes waiters and submits the completion block.
// Observers are called with mutex_ released, since the getters they are likely to use lock it.
Operation::~Operation()
{
    for (auto& dep : dependencies_)
        dep.op->removeObserver(dep.observer);
}

void Operation::start()
{
    if (isExecuting() || isFinished()) {
        reportProgrammingError("operation \"" + name() + "\" was started while running or after it finished");
        return;
    }
    // Checked before readiness: a cancelled operation finishes without running main(), so its
    // waiters and dependents are still released.
    if (isCancelled()) {
        setFinished(true);
        return;
    }
    if (!isReady()) {
        reportProgrammingError("operation \"" + name() + "\" was started before it was ready");
        return;
    }
    setExecuting(true);
    main();
    {
        // Both flags change under one lock, so no thread sees the operation as neither executing
        // nor finished after main(). The announcements follow once both are set.
        std::lock_guard lock(mutex_);
        executing_ = false;
        finished_ = true;
    }
    didChangeValueForKey(kIsExecuting);
    didChangeValueForKey(kIsFinished);
}

void Operation::cancel()
{
    {
        std::lock_guard lock(mutex_);
        if (cancelled_ || finished_)
            return;
        cancelled_ = true;
    }
    didChangeValueForKey(kIsCancelled);
    // Cancelling makes isReady() true whatever the dependencies' state, so readiness is announced
    // as well.
    didChangeValueForKey(kIsReady);
}

bool Operation::isReady() const
{
    // The dependencies are copied so that their mutexes are not taken while this one is held; two
    // operations that depend on each other could otherwise deadlock. With no dependencies, all_of
    // gives true.
    std::vector<fd::Ref<Operation>> deps;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_)
            return true;
        for (const auto& dep : dependencies_)
            deps.push_back(dep.op);
    }
    return std::all_of(deps.begin(), deps.end(), [](const fd::Ref<Operation>& op) { return op->isFinished(); });
}

bool Operation::isExecuting() const
{
    std::lock_guard lock(mutex_);
    return executing_;
}

bool Operation::isFinished() const
{
    std::lock_guard lock(mutex_);
    return finished_;
}

bool Operation::isCancelled() const
{
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void Operation::setExecuting(bool executing)
{
    {
        std::lock_guard lock(mutex_);
        // Setting the value it already has announces nothing.
        if (executing_ == executing)
            return;
        executing_ = executing;
    }
    didChangeValueForKey(kIsExecuting);
}

void Operation::setFinished(bool finished)
{
    {
        std::lock_guard lock(mutex_);
        if (finished_ == finished)
            return;
        finished_ = finished;
    }
    didChangeValueForKey(kIsFinished);
}

void Operation::addDependency(const fd::Ref<Operation>& op)
{
    // Depending on itself would keep the operation from ever becoming ready by finishing its
    // dependencies.
    if (!op || op.get() == this)
        return;
    {
        std::lock_guard lock(mutex_);
        for (const auto& dep : dependencies_) {
            if (dep.op == op)
                return;
        }
    }
    // Weak, so the dependency's observer list does not keep this operation alive.
    // shared_from_this() requires that the operation is already owned by a shared_ptr.
    std::weak_ptr<Operation> weak = std::static_pointer_cast<Operation>(shared_from_this());
    ObserverId id = op->addObserver(kIsFinished, [weak](Operation&) {
        if (auto self = weak.lock())
            self->didChangeValueForKey(kIsReady);
    });
    {
        std::lock_guard lock(mutex_);
        dependencies_.push_back(Dependency{op, id});
    }
    // Also covers a dependency that had finished before the observer was added: no further signal
    // need come from it, so readiness is announced here.
    didChangeValueForKey(kIsReady);
}

void Operation::removeDependency(const fd::Ref<Operation>& op)
{
    ObserverId id = 0;
    {
        std::lock_guard lock(mutex_);
        auto it =
            std::find_if(dependencies_.begin(), dependencies_.end(), [&](const Dependency& d) { return d.op == op; });
        if (it == dependencies_.end())
            return;
        id = it->observer;
        dependencies_.erase(it);
    }
    // Done after unlocking, because it takes the other operation's mutex.
    op->removeObserver(id);
    didChangeValueForKey(kIsReady);
}

std::vector<fd::Ref<Operation>> Operation::dependencies() const
{
    std::lock_guard lock(mutex_);
    std::vector<fd::Ref<Operation>> out;
    for (const auto& dep : dependencies_)
        out.push_back(dep.op);
    return out;
}

OperationPriority Operation::queuePriority() const
{
    std::lock_guard lock(mutex_);
    return priority_;
}

void Operation::setQueuePriority(OperationPriority priority)
{
    std::lock_guard lock(mutex_);
    priority_ = priority;
}

void Operation::setCompletionBlock(Block block)
{
    std::lock_guard lock(mutex_);
    // Once the completion has been taken, a new block is dropped rather than stored.
    if (!completionRan_)
        completion_ = std::move(block);
}

Block Operation::completionBlock() const
{
    std::lock_guard lock(mutex_);
    return completion_;
}

WaitResult Operation::waitUntilFinished(double timeout)
{
    // Subclasses may keep their own state, so the getter is asked each time an
    // "isFinished" announcement bumps the signal count.
    Nanos deadline = Clock::deadlineNanosAfter(timeout);
    for (;;) {
        std::unique_lock lock(mutex_);
        // The count is read before isFinished() is asked. If the operation finishes just after the
        // getter said no, the count goes from 0 to 1, differs from seen, and the wait ends at once
        // instead of missing the signal.
        std::uint64_t seen = finishSignals_;
        // Released because isFinished() locks the same mutex.
        lock.unlock();
        if (isFinished())
            return WaitResult::Done;
        lock.lock();
        if (!detail::waitUntil(lock, cv_, waiters_, deadline, [&] { return finishSignals_ != seen; }))
            return WaitResult::TimedOut;
    }
}

std::string Operation::name() const
{
    std::lock_guard lock(mutex_);
    return name_;
}

void Operation::setName(std::string name)
{
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

Operation::ObserverId Operation::addObserver(std::string_view key, Observer observer)
{
    std::lock_guard lock(mutex_);
    ObserverId id = nextObserver_++;
    observers_.push_back(ObserverEntry{id, std::string(key), std::move(observer)});
    return id;
}

void Operation::removeObserver(ObserverId id)
{
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [id](const ObserverEntry& e) { return e.id == id; });
}

void Operation::didChangeValueForKey(std::string_view key)
{
    // Observers are copied so that they may add or remove observers while being called. One
    // removed after the copy is made can therefore still be called once.
    std::vector<Observer> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : observers_) {
            if (entry.key == key)
                targets.push_back(entry.observer);
        }
    }
    for (auto& observer : targets)
        observer(*this);
    if (key == kIsFinished)
        finishedChanged();
}

void Operation::finishedChanged()
{
    // The key may be announced while the getter still says false; nothing is released then.
    if (!isFinished())
        return;
    Block completion;
    // Waiters are notified after the mutex is let go (as in Semaphore::signal),
    // with the operation held for the call when it is shared.
    auto keep = weak_from_this().lock();
    {
        std::unique_lock lock(mutex_);
        ++finishSignals_;
        waiters_.handOffAll();
        // Later finish announcements still wake waiters, but the completion block is submitted at
        // most once.
        if (!completionRan_) {
            completionRan_ = true;
            completion = std::move(completion_);
            completion_ = nullptr;
        }
        // When no shared_ptr owns the operation, the lock stays held through notifyAll(): a waiter
        // cannot return and destroy the operation while cv_ is still in use.
        if (keep)
            lock.unlock();
        cv_.notifyAll();
    }
    if (!completion)
        return;
    // The queue lets go of a finished operation at once; the block may still
    // need it (a weak reference to it, say), so it lives until the block ran.
    Queue::global()->async([self = weak_from_this().lock(), completion = std::move(completion)] { completion(); });
}

} // namespace tov::dispatch
