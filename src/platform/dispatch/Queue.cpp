// Dispatch queues over the worker pool and the main run loop.
#include "dispatch/Queue.h"


#include "dispatch/Diagnostics.h"
#include "dispatch/Immortal.h"
#include "dispatch/ManagerThread.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Shutdown.h"
#include "dispatch/Timer.h"
#include "dispatch/Waiting.h"
#include "dispatch/WeakRegistry.h"
#include "dispatch/WorkerPool.h"

#include <algorithm>

namespace tov::dispatch {

namespace {

// Queues whose blocks the calling thread is running, innermost last.
thread_local std::vector<const Queue*> tHeld;

// Marks the queue as held by this thread while a block runs; heldByCaller() and currentQueue()
// read the marks. Scopes nest strictly, so the destructor pops its own entry, also when the block
// throws. A copy would pop twice.
class QueueScope {
public:
    explicit QueueScope(const Queue* q) { tHeld.push_back(q); }
    ~QueueScope() { tHeld.pop_back(); }
    QueueScope(const QueueScope&) = delete;
    QueueScope& operator=(const QueueScope&) = delete;
};

// A serial queue hands its thread back after this many blocks in a row.
constexpr int kBatch = 64;

const Queue* currentQueue()
{
    if (!tHeld.empty())
        return tHeld.back();
    if (RunLoop::isMainThread())
        return Queue::main().get();
    return nullptr;
}

fd::Ref<Queue> makeGlobal(QueuePriority priority)
{
    static const char* const labels[] = {
        "com.apple.root.high-priority",
        "com.apple.root.default-priority",
        "com.apple.root.low-priority",
        "com.apple.root.background-priority",
    };
    // The priority's number indexes this table and the one in global(), so High, Default, Low and
    // Background must stay 0, 1, 2 and 3.
    int band = static_cast<int>(priority);
    return std::make_shared<Queue>(labels[band], Queue::Kind::Concurrent, Queue::Role::Global, band);
}

// The queues programs make, for shutdown to empty: a block left in one may
// hold the queue itself, and neither would ever be destroyed.
detail::WeakRegistry<Queue>& madeQueues()
{
    static detail::Immortal<detail::WeakRegistry<Queue>> r;
    return r.get();
}

// Whether a worker or the main thread would still run work submitted to
// `queue`: its target chain ends at the main queue, closed by shutdown, or at
// a global queue, whose workers stop.
bool servedAfterShutdown(const Queue& queue)
{
    for (fd::Ref<Queue> q = queue.target(); q; q = q->target()) {
        if (q->isMain())
            return false;
    }
    return !detail::WorkerPool::shared().stopped();
}

} // namespace

// ---- Making queues ------------------------------------------------------------

Queue::Queue(std::string label, Kind kind, Role role, int band)
    : label_(std::move(label)), kind_(kind), role_(role), band_(band)
{
}

fd::Ref<Queue> Queue::make(std::string label, Kind kind)
{
    auto q = std::make_shared<Queue>(std::move(label), kind, Role::Plain, 0);
    // Set before the queue is handed out, so a plain queue has a target from the start. The main
    // and global queues have none, which ends every walk along a target chain.
    q->target_ = global(QueuePriority::Default);
    madeQueues().add(q);
    return q;
}

fd::Ref<Queue> Queue::serial(std::string label)
{
    return make(std::move(label), Kind::Serial);
}

fd::Ref<Queue> Queue::concurrent(std::string label)
{
    return make(std::move(label), Kind::Concurrent);
}

const fd::Ref<Queue>& Queue::main()
{
    static detail::Immortal<fd::Ref<Queue>> q(
        std::make_shared<Queue>("com.apple.main-thread", Kind::Serial, Role::Main, 0));
    return q.get();
}

const fd::Ref<Queue>& Queue::global(QueuePriority priority)
{
    static detail::Immortal<fd::Ref<Queue>> queues[] = {
        detail::Immortal<fd::Ref<Queue>>(makeGlobal(QueuePriority::High)),
        detail::Immortal<fd::Ref<Queue>>(makeGlobal(QueuePriority::Default)),
        detail::Immortal<fd::Ref<Queue>>(makeGlobal(QueuePriority::Low)),
        detail::Immortal<fd::Ref<Queue>>(makeGlobal(QueuePriority::Background)),
    };
    return queues[static_cast<int>(priority)].get();
}

std::string Queue::currentLabel()
{
    const Queue* q = currentQueue();
    return q ? q->label() : std::string();
}

void* Queue::currentSpecific(const void* key)
{
    const Queue* q = currentQueue();
    fd::Ref<Queue> hold;
    while (q) {
        if (void* value = q->specific(key))
            return value;
        // `hold` keeps the target alive while it is examined, as setTarget() on another thread may
        // drop the chain's own reference to it.
        hold = q->target();
        q = hold.get();
    }
    return nullptr;
}

// ---- Submitting ---------------------------------------------------------------

void Queue::async(Block block)
{
    if (!block)
        return;
    enqueue(Item{std::move(block), false, nullptr});
}

void Queue::asyncBarrier(Block block)
{
    if (!block)
        return;
    // A barrier means something only on a concurrent queue made by the program. On a serial or
    // global queue the block is submitted like any other.
    enqueue(Item{std::move(block), kind_ == Kind::Concurrent && role_ == Role::Plain, nullptr});
}

void Queue::after(double delay, Block block)
{
    if (!block)
        return;
    // Only the submission is delayed: when the time comes, the block joins the end of the queue.
    // The strong reference keeps the queue alive until then.
    detail::managerLoop()->performAfter(delay, [self = shared_from_this(), block = std::move(block)]() mutable {
        self->async(std::move(block));
    });
}

void Queue::enqueue(Item item)
{
    if (role_ == Role::Main && isShutDown())
        return;
    if (role_ == Role::Global) {
        // Global queues bypass items_ and go straight to the pool, so they keep no order, barrier
        // or suspension of their own.
        detail::WorkerPool::shared().submit(band_, [self = shared_from_this(), block = std::move(item.block)] {
            QueueScope scope(self.get());
            block();
        });
        return;
    }
    std::unique_lock lock(mutex_);
    items_.push_back(std::move(item));
    if (kind_ == Kind::Concurrent) {
        pumpConcurrentLocked();
        return;
    }
    // One drain at a time is what makes the queue serial. If one is scheduled, it will find this
    // item, because it checks items_ under the same lock before clearing scheduled_.
    if (!scheduled_ && suspendCount_ == 0)
        submitSerialDrain(lock);
}

void Queue::dropPending()
{
    std::deque<Item> dropped;
    // Locked after `dropped` is declared, so the mutex is released before the blocks are
    // destroyed. What they hold may sync on this queue or own its last reference.
    std::lock_guard lock(mutex_);
    dropped.swap(items_);
}

void Queue::dropAllPending()
{
    for (const auto& queue : madeQueues().take())
        queue->dropPending();
}

void Queue::submitToTarget(Block work)
{
    if (role_ == Role::Main) {
        RunLoop::main()->perform(std::move(work), Wait::No, ModeList::common());
        return;
    }
    const fd::Ref<Queue>& target = target_;
    if (target->role_ == Role::Global) {
        detail::WorkerPool::shared().submit(target->band_, std::move(work));
        return;
    }
    // A whole drain becomes one item of the target. Two serial queues aimed at the same serial
    // queue therefore never run blocks at the same time.
    target->enqueue(Item{std::move(work), false, nullptr});
}

void Queue::submitSerialDrain(std::unique_lock<std::mutex>& lock)
{
    // Called with the lock held, and returns with it released. scheduled_ is set first, so an
    // enqueue() that gets the mutex next does not submit a second drain.
    scheduled_ = true;
    Block drain = [self = shared_from_this()] { self->drainSerial(); };
    lock.unlock();
    submitToTarget(std::move(drain));
}

void Queue::drainSerial()
{
    QueueScope scope(this);
    for (int n = 0;; ++n) {
        Item item;
        {
            std::unique_lock lock(mutex_);
            // The test and the clearing of scheduled_ share one lock, so an item added later sees
            // false and submits a new drain. After a suspension, resume() does that.
            if (suspendCount_ > 0 || items_.empty()) {
                scheduled_ = false;
                return;
            }
            // The main loop's descriptors come before the rest of a batch run on the main thread.
            if (n == kBatch || (RunLoop::mainDescriptorsWanted() && RunLoop::isMainThread())) {
                // Submits a fresh drain behind other work waiting on the target, with scheduled_
                // still set so that order is kept. With 100 items, the first drain runs 64 and the
                // next 36.
                submitSerialDrain(lock);
                return;
            }
            item = std::move(items_.front());
            items_.pop_front();
        }
        if (item.grant) {
            item.grant->set(); // the queue now belongs to the sync caller, which reschedules it
            return;
        }
        item.block();
    }
}

void Queue::pumpConcurrentLocked()
{
    while (suspendCount_ == 0 && !barrierRunning_ && !items_.empty()) {
        // A barrier at the front waits until running_ is 0 and holds back everything behind it.
        // With A and B running and X (barrier), C queued, X starts after both end, and C after X.
        if (items_.front().barrier) {
            if (running_ > 0)
                return;
            barrierRunning_ = true;
        } else {
            ++running_;
        }
        Item item = std::move(items_.front());
        items_.pop_front();
        // The sync caller is already counted in running_ or barrierRunning_ and runs its block on
        // its own thread. It gives the place back through leaveInline().
        if (item.grant) {
            item.grant->set();
            continue;
        }
        // Runs with mutex_ held, and a plain target's mutex may be taken inside. Locks go from
        // queue to target, and setTarget() refuses cycles.
        submitToTarget([self = shared_from_this(), item = std::move(item)]() mutable {
            self->runConcurrent(std::move(item));
        });
    }
}

void Queue::runConcurrent(Item item)
{
    {
        QueueScope scope(this);
        item.block();
        // Destroys the block while the queue still counts as held and before its place is given
        // up, so destructors of captured objects run under the same exclusion as the block.
        item.block = nullptr;
    }
    std::lock_guard lock(mutex_);
    if (item.barrier)
        barrierRunning_ = false;
    else
        --running_;
    // The last block to end lets a waiting barrier start, and an ended barrier releases the items
    // behind it.
    pumpConcurrentLocked();
}

// ---- Sync ---------------------------------------------------------------------

void Queue::sync(const Block& block)
{
    syncInternal(block, false);
}

void Queue::syncBarrier(const Block& block)
{
    syncInternal(block, kind_ == Kind::Concurrent && role_ == Role::Plain);
}

void Queue::syncInternal(const Block& block, bool barrier)
{
    if (!block)
        return;
    // A plain sync from inside a block of the same concurrent queue runs in place. Queued behind a
    // waiting barrier it would never start, since that barrier waits for the caller's own block to
    // end.
    if (role_ == Role::Global || (heldByCaller() && kind_ == Kind::Concurrent && !barrier)) {
        QueueScope scope(this);
        block();
        return;
    }
    if (heldByCaller() || wouldDeadlock(barrier)) {
        reportProgrammingError("sync on queue \"" + label_ +
                               "\" from a block that already holds it would wait for itself; ran the block at once");
        QueueScope scope(this);
        block();
        return;
    }
    // The usual case without contention: the caller takes the queue and runs the block itself,
    // with no worker involved.
    if (tryEnterInline(barrier)) {
        {
            QueueScope scope(this);
            block();
        }
        leaveInline(barrier);
        return;
    }
    // After shutdown, work that nothing will run again is dropped; a sync on
    // it returns at once instead of waiting for ever (an object whose
    // destructor syncs on its queue, freed with the work shutdown dropped).
    if (role_ != Role::Main && isShutDown() && !servedAfterShutdown(*this))
        return;
    if (role_ == Role::Main) {
        // The block is copied: when waiting for the main thread is given up,
        // it still runs there later.
        std::shared_ptr<detail::Event> mainDone;
        Block work = detail::prepareMainWait(block, mainDone);
        enqueue(Item{std::move(work), barrier, nullptr});
        if (mainDone)
            mainDone->wait();
        return;
    }
    // Shared, because the waiting caller may wake and return while the other thread is still
    // inside set().
    auto done = std::make_shared<detail::Event>();
    if (runsOnCaller()) {
        // An item without a block that only holds a place in the order. When its turn comes the
        // grant is set, and the caller runs the block here as the queue's owner.
        enqueue(Item{Block(), barrier, done});
        done->wait();
        {
            QueueScope scope(this);
            block();
        }
        leaveInline(barrier);
        return;
    }
    // The target is not a global queue, so the block must run where the target runs it. Capturing
    // it by reference works because the caller waits for `done`.
    enqueue(Item{[&block, done] {
                     block();
                     done->set();
                 },
                 barrier, nullptr});
    done->wait();
}

bool Queue::runsOnCaller() const
{
    std::lock_guard lock(mutex_);
    // With a global target there is no order but this queue's own to respect, so a sync may run on
    // the calling thread.
    return role_ == Role::Plain && target_->role_ == Role::Global;
}

bool Queue::heldByCaller() const
{
    return std::find(tHeld.begin(), tHeld.end(), this) != tHeld.end();
}

// Whether a sync here needs something the caller holds: a serial queue (or
// the main thread) up this queue's target chain.
bool Queue::wouldDeadlock(bool barrier) const
{
    if (role_ == Role::Main)
        return RunLoop::isMainThread();
    (void)barrier;
    fd::Ref<Queue> q = target();
    while (q) {
        if (q->role_ == Role::Main)
            return RunLoop::isMainThread();
        // Example: A targets serial B, and a block on B syncs on A. A's work would need B, which
        // is busy with that very block.
        if (q->kind_ == Kind::Serial && q->heldByCaller())
            return true;
        q = q->target();
    }
    return false;
}

bool Queue::tryEnterInline(bool barrier)
{
    if (!runsOnCaller())
        return false;
    std::lock_guard lock(mutex_);
    // Items already queued go first; entering here would overtake them.
    if (suspendCount_ > 0 || !items_.empty())
        return false;
    if (kind_ == Kind::Serial) {
        if (scheduled_)
            return false;
        scheduled_ = true;
        return true;
    }
    // A plain sync may join blocks that are running, but not a barrier. A barrier needs running_
    // at 0.
    if (barrierRunning_ || (barrier && running_ > 0))
        return false;
    if (barrier)
        barrierRunning_ = true;
    else
        ++running_;
    return true;
}

void Queue::leaveInline(bool barrier)
{
    std::unique_lock lock(mutex_);
    if (kind_ == Kind::Serial) {
        // Pairs with a successful tryEnterInline() or a grant. Items that arrived meanwhile found
        // scheduled_ set and submitted no drain, so it is done here.
        scheduled_ = false;
        if (!items_.empty() && suspendCount_ == 0)
            submitSerialDrain(lock);
        return;
    }
    if (barrier)
        barrierRunning_ = false;
    else
        --running_;
    pumpConcurrentLocked();
}

// ---- Suspend, target, specifics -------------------------------------------------

void Queue::suspend()
{
    if (role_ != Role::Plain) {
        reportProgrammingError("the main queue and the global queues cannot be suspended");
        return;
    }
    std::lock_guard lock(mutex_);
    // Running blocks go on; the count is tested before each next item is taken.
    ++suspendCount_;
}

void Queue::resume()
{
    if (role_ != Role::Plain)
        return;
    std::unique_lock lock(mutex_);
    if (suspendCount_ == 0) {
        reportProgrammingError("queue \"" + label_ + "\" was resumed more often than suspended");
        return;
    }
    // Suspensions nest: after two suspend() calls, only the second resume() restarts the queue.
    if (--suspendCount_ > 0)
        return;
    if (kind_ == Kind::Concurrent) {
        pumpConcurrentLocked();
        return;
    }
    // If scheduled_ is still set, a pending drain or a sync caller takes care of the items.
    if (!scheduled_ && !items_.empty())
        submitSerialDrain(lock);
}

void Queue::setTarget(const fd::Ref<Queue>& target)
{
    if (role_ != Role::Plain || !target) {
        reportProgrammingError("only a queue made by the program can change its target");
        return;
    }
    // Starts at the new target itself, so a queue aimed directly at itself is refused too. A cycle
    // would make the chain walks in currentSpecific() and wouldDeadlock() endless.
    for (fd::Ref<Queue> q = target; q; q = q->target()) {
        if (q.get() == this) {
            reportProgrammingError("queue \"" + label_ + "\" cannot target itself through \"" + target->label() + "\"");
            return;
        }
    }
    std::lock_guard lock(mutex_);
    // Affects later submissions only; a drain already handed to the old target still runs there.
    target_ = target;
}

fd::Ref<Queue> Queue::target() const
{
    std::lock_guard lock(mutex_);
    // Returned as a copy made under the lock, so the caller's reference stays valid if setTarget()
    // replaces the target.
    return target_;
}

void Queue::setSpecific(const void* key, void* value)
{
    std::lock_guard lock(mutex_);
    auto it = std::find_if(specifics_.begin(), specifics_.end(), [key](const auto& p) { return p.first == key; });
    if (it != specifics_.end()) {
        // A null value removes the key. Null is never stored, so specific() returning null means
        // that the key is not set, and currentSpecific() goes on to the target.
        if (value)
            it->second = value;
        else
            specifics_.erase(it);
        return;
    }
    if (value)
        specifics_.emplace_back(key, value);
}

void* Queue::specific(const void* key) const
{
    std::lock_guard lock(mutex_);
    for (const auto& [k, v] : specifics_) {
        if (k == key)
            return v;
    }
    return nullptr;
}

} // namespace tov::dispatch
