// Operation queues.
#include "dispatch/OperationQueue.h"


#include "dispatch/BlockOperation.h"
#include "dispatch/Diagnostics.h"
#include "dispatch/Immortal.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Shutdown.h"

#include <algorithm>
#include <climits>

namespace tov::dispatch {

namespace {

// Set by run() only while a start() executes on this thread. Work that an asynchronous operation
// moves to another thread does not see it.
thread_local OperationQueue* tCurrentOperationQueue = nullptr;

} // namespace

OperationQueue::OperationQueue(std::string name, bool onMain)
    : onMain_(onMain), name_(std::move(name)), max_(onMain ? 1 : kDefaultMaxConcurrentOperationCount)
{
}

fd::Ref<OperationQueue> OperationQueue::make(std::string name)
{
    // A queue must be owned by a shared_ptr: schedule() calls shared_from_this(), and the
    // observers set in addOperation() reach the queue through weak_from_this().
    return std::make_shared<OperationQueue>(std::move(name));
}

const fd::Ref<OperationQueue>& OperationQueue::mainQueue()
{
    static detail::Immortal<fd::Ref<OperationQueue>> q(std::make_shared<OperationQueue>("main", true));
    return q.get();
}

fd::Ref<OperationQueue> OperationQueue::currentQueue()
{
    // Tested before the main thread, so a worker queue's operation started on the main thread by
    // startOnAddingThread() still reports its own queue.
    if (tCurrentOperationQueue)
        return tCurrentOperationQueue->shared_from_this();
    if (RunLoop::isMainThread())
        return mainQueue();
    return nullptr;
}

void OperationQueue::addOperation(Block block)
{
    if (block)
        addOperation(BlockOperation::make(std::move(block)));
}

void OperationQueue::addOperation(const fd::Ref<Operation>& op)
{
    if (!op || (onMain_ && isShutDown()))
        return;
    {
        // Test and set under one lock: of two threads adding the same operation, one wins and the
        // other gets the report. The flag stays set until operationFinished() clears it.
        std::lock_guard lock(op->mutex_);
        if (op->enqueued_ || op->executing_ || op->finished_) {
            reportProgrammingError("operation \"" + op->name_ +
                                   "\" was added to a queue while queued, running or finished");
            return;
        }
        op->enqueued_ = true;
    }
    // The observers hold the queue weakly. The queue owns the operation through its entry, so a
    // strong reference back would form a cycle.
    std::weak_ptr<OperationQueue> weak = weak_from_this();
    Entry entry{op, 0};
    entry.readyObserver = op->addObserver(Operation::kIsReady, [weak](Operation&) {
        if (auto self = weak.lock())
            self->schedule();
    });
    entry.finishedObserver = op->addObserver(Operation::kIsFinished, [weak](Operation& finished) {
        if (auto self = weak.lock())
            self->operationFinished(finished);
    });
    {
        // seq is taken under the same lock as the insertion, so it gives the order added, which
        // schedule() uses between equal priorities.
        std::lock_guard lock(mutex_);
        entry.seq = nextSeq_++;
        entries_.push_back(std::move(entry));
    }
    // A finish announced after the observer was registered but before the entry was stored found
    // nothing to remove, so it is handled again here. If both calls come through, the second finds
    // no entry and returns.
    if (op->isFinished())
        operationFinished(*op);
    if (op->startOnlyHandsOff() && startOnAddingThread(op))
        return;
    schedule();
}

// A worker would start `op` next anyway: it is ready, a slot is free and no
// other operation waits to start. Its start() only hands off, so it runs here.
bool OperationQueue::startOnAddingThread(const fd::Ref<Operation>& op)
{
    if (onMain_ || isShutDown() || !op->isReady())
        return false;
    {
        std::lock_guard lock(mutex_);
        // A negative max_ means no limit. With max_ at 0 the test 0 >= 0 holds, so nothing starts
        // until the limit is raised.
        long limit = max_ < 0 ? LONG_MAX : max_;
        if (suspended_ || executing_ >= limit)
            return false;
        Entry* mine = nullptr;
        for (auto& e : entries_) {
            if (e.started)
                continue;
            // Another waiting operation, even one that is not ready, leaves the choice to
            // schedule(), which compares priorities.
            if (e.op != op)
                return false;
            mine = &e;
        }
        if (!mine)
            return false;
        // Claimed under the lock, so a schedule() on another thread skips it. run() comes after
        // the unlock because start() may finish the operation, and operationFinished() locks
        // mutex_.
        mine->started = true;
        ++executing_;
    }
    run(op);
    return true;
}

void OperationQueue::addOperations(const std::vector<fd::Ref<Operation>>& ops, Wait wait)
{
    for (const auto& op : ops)
        addOperation(op);
    if (wait == Wait::No)
        return;
    for (const auto& op : ops) {
        if (op)
            op->waitUntilFinished();
    }
}

// Picks ready operations outside the lock (readiness may run subclass code
// that takes its own locks), then claims them under it.
void OperationQueue::schedule()
{
    struct Candidate {
        fd::Ref<Operation> op;
        std::uint64_t seq;
        int priority;
    };
    std::vector<Candidate> candidates;
    {
        std::lock_guard lock(mutex_);
        long limit = max_ < 0 ? LONG_MAX : max_;
        if (suspended_ || executing_ >= limit)
            return;
        for (const auto& e : entries_) {
            if (!e.started)
                candidates.push_back(Candidate{e.op, e.seq, 0});
        }
    }
    std::erase_if(candidates, [](const Candidate& c) { return !c.op->isReady(); });
    // Each priority is read once, so a setQueuePriority() on another thread cannot change the
    // ordering in the middle of the sort.
    for (auto& c : candidates)
        c.priority = static_cast<int>(c.op->queuePriority());
    // The sort takes a buffer even for one candidate, the case of every
    // operation added to an idle queue.
    if (candidates.size() > 1) {
        // Example: seq 2 and seq 5 at Normal (0) and seq 7 at High (4) start in the order 7, 2, 5.
        std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
            return a.priority != b.priority ? a.priority > b.priority : a.seq < b.seq;
        });
    }
    std::vector<fd::Ref<Operation>> toStart;
    {
        // The queue may have changed while unlocked, so suspension, the limit and each entry are
        // checked again. An operation that another thread started or retired meanwhile is skipped.
        std::lock_guard lock(mutex_);
        long limit = max_ < 0 ? LONG_MAX : max_;
        for (const auto& c : candidates) {
            if (suspended_ || executing_ >= limit)
                break;
            auto it = std::find_if(entries_.begin(), entries_.end(),
                                   [&](const Entry& e) { return e.op == c.op && !e.started; });
            if (it == entries_.end())
                continue;
            it->started = true;
            // The slot counts from the claim, not from the moment start() runs. With a limit of 2
            // and one executing, only the first of three candidates is taken.
            ++executing_;
            toStart.push_back(c.op);
        }
    }
    for (const auto& op : toStart) {
        const fd::Ref<Queue>& queue = onMain_ ? Queue::main() : Queue::global();
        queue->async([self = shared_from_this(), op] { self->run(op); });
    }
}

void OperationQueue::run(const fd::Ref<Operation>& op)
{
    // Saved and restored because calls nest: an operation's start() may add a hand-off operation
    // to another queue, which then starts on this same thread.
    OperationQueue* outer = tCurrentOperationQueue;
    tCurrentOperationQueue = this;
    op->start();
    tCurrentOperationQueue = outer;
}

void OperationQueue::operationFinished(Operation& op)
{
    // Observers are told that the key changed, not its value, so an announcement while the
    // operation is unfinished is ignored.
    if (!op.isFinished())
        return;
    fd::Ref<Operation> done;
    Operation::ObserverId ready = 0;
    Operation::ObserverId finished = 0;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.op.get() == &op; });
        if (it == entries_.end())
            return;
        // Keeps the operation alive after its entry is erased, since the caller passed only a
        // reference.
        done = it->op;
        ready = it->readyObserver;
        finished = it->finishedObserver;
        // An operation that finished without being started by this queue never took a slot.
        if (it->started)
            --executing_;
        entries_.erase(it);
        waiters_.handOffAll();
        cv_.notifyAll();
    }
    // Done after mutex_ is released. This code never holds the queue's mutex and an operation's
    // mutex together.
    done->removeObserver(ready);
    done->removeObserver(finished);
    {
        std::lock_guard lock(done->mutex_);
        done->enqueued_ = false;
    }
    schedule();
}

std::vector<fd::Ref<Operation>> OperationQueue::operations() const
{
    std::lock_guard lock(mutex_);
    std::vector<fd::Ref<Operation>> out;
    for (const auto& e : entries_)
        out.push_back(e.op);
    return out;
}

std::size_t OperationQueue::operationCount() const
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

long OperationQueue::maxConcurrentOperationCount() const
{
    std::lock_guard lock(mutex_);
    return max_;
}

void OperationQueue::setMaxConcurrentOperationCount(long count)
{
    if (onMain_)
        return;
    {
        std::lock_guard lock(mutex_);
        // Lowering the limit stops nothing that runs. Going from 4 to 2 with four executing, the
        // next start waits until only one is left.
        max_ = count < 0 ? kDefaultMaxConcurrentOperationCount : count;
    }
    schedule();
}

void OperationQueue::setSuspended(bool suspended)
{
    {
        std::lock_guard lock(mutex_);
        // Only new claims stop. An operation already claimed by schedule() still runs.
        suspended_ = suspended;
    }
    if (!suspended)
        schedule();
}

bool OperationQueue::isSuspended() const
{
    std::lock_guard lock(mutex_);
    return suspended_;
}

void OperationQueue::dropPending()
{
    // Started ones too: their start was queued on the main queue, which runs nothing any more.
    std::vector<Entry> dropped;
    // Declared after `dropped`, so the mutex is released before the entries are destroyed and
    // operation destructors run without it.
    std::lock_guard lock(mutex_);
    dropped.swap(entries_);
}

void OperationQueue::cancelAllOperations()
{
    // Works on a copy, without mutex_: cancelling makes an operation ready, and its observer calls
    // schedule(), which takes the lock. Entries leave when their operations finish, not here.
    for (const auto& op : operations())
        op->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished()
{
    std::unique_lock lock(mutex_);
    // Also waits for operations added meanwhile, because the test is that no entry is left.
    detail::waitUntil(lock, cv_, waiters_, kForeverNanos, [this] { return entries_.empty(); });
}

std::string OperationQueue::name() const
{
    std::lock_guard lock(mutex_);
    return name_;
}

void OperationQueue::setName(std::string name)
{
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

} // namespace tov::dispatch
