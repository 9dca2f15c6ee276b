// Internal: the counts of runnable work, blockers and the deadline registry.
#include "dispatch/Waiting.h"

#include "dispatch/Diagnostics.h"
#include "dispatch/Immortal.h"
#include "dispatch/RunLoop.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <unordered_map>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tov::dispatch::detail {

namespace {

// Queued items in the high half, running threads in the low half, so that
// one load sees both.
std::atomic<std::int64_t> gActivity{0};
// Two queued items and three running threads read as 2 * 2^32 + 3; zero means neither kind is
// left.
constexpr std::int64_t kQueuedUnit = std::int64_t{1} << 32;
std::atomic<int> gDrainers{0};
std::atomic<void (*)()> gMainWake{nullptr};

struct DrainSignal {
    std::mutex mutex;
    std::condition_variable cv;
};

DrainSignal& drainSignal()
{
    static Immortal<DrainSignal> s;
    return s.get();
}

void notifyDrainers()
{
    if (gDrainers.load() == 0)
        return;
    {
        // Locking and releasing the mutex lets a drainer that has just found work pending reach
        // its sleep; without it the notify could fall between its check and its sleep and be lost.
        std::lock_guard lock(drainSignal().mutex);
    }
    drainSignal().cv.notify_all();
    if (auto wake = gMainWake.load())
        wake();
}

struct Registry {
    std::mutex mutex;
    std::unordered_map<WakeRecord*, std::shared_ptr<WakeRecord>> records;
};

Registry& registry()
{
    static Immortal<Registry> r;
    return r.get();
}

// Copies the records out so that they are woken with the registry mutex free. A waiter registers
// its record while holding its own mutex, and the wake function takes that same mutex, so waking
// under the registry lock could deadlock.
std::vector<std::shared_ptr<WakeRecord>> recordsDueBy(Nanos time)
{
    std::vector<std::shared_ptr<WakeRecord>> due;
    std::lock_guard lock(registry().mutex);
    for (auto& [raw, record] : registry().records) {
        if (record->deadline() <= time)
            due.push_back(record);
    }
    return due;
}

// Whether the main thread is blocked in one of the layer's waits, and who
// waits for it to run a block. The mutex is a leaf: nothing is locked under it.
struct MainWaiters {
    std::mutex mutex;
    bool mainBlocked = false;
    std::atomic<bool> shutDown{false};
    std::vector<std::shared_ptr<Event>> waiters;
};

MainWaiters& mainWaiters()
{
    static Immortal<MainWaiters> w;
    return w.get();
}

// Lets every registered waiter go; answers whether there was any.
bool releaseWaiters(bool mainBlocked, bool shutDown)
{
    std::vector<std::shared_ptr<Event>> released;
    {
        MainWaiters& w = mainWaiters();
        std::lock_guard lock(w.mutex);
        // A release for shutdown passes false and must not clear the flag of a main thread that is
        // blocked; mainResumes() clears it.
        w.mainBlocked = w.mainBlocked || mainBlocked;
        if (shutDown)
            w.shutDown = true;
        released.swap(w.waiters);
    }
    for (const auto& done : released)
        done->set();
    return !released.empty();
}

// The main thread starts blocking: waiters still registered would wait forever.
void mainBlocks()
{
    if (releaseWaiters(true, false)) {
        reportProgrammingError("the main thread blocked while another thread waited for it to run a block; "
                               "that thread stops waiting and the block stays queued");
    }
}

void mainResumes()
{
    MainWaiters& w = mainWaiters();
    std::lock_guard lock(w.mutex);
    w.mainBlocked = false;
}

} // namespace

void releaseMainWaiters()
{
    releaseWaiters(false, true);
}

bool registerMainWaiter(const std::shared_ptr<Event>& done)
{
    MainWaiters& w = mainWaiters();
    std::lock_guard lock(w.mutex);
    // The check and the registration share one lock: a waiter is either refused here or found by
    // the next releaseWaiters(), with no gap between.
    if (w.mainBlocked || w.shutDown)
        return false;
    w.waiters.push_back(done);
    return true;
}

void unregisterMainWaiter(const Event* done)
{
    MainWaiters& w = mainWaiters();
    std::lock_guard lock(w.mutex);
    std::erase_if(w.waiters, [done](const std::shared_ptr<Event>& e) { return e.get() == done; });
}

std::function<void()> prepareMainWait(std::function<void()> block, std::shared_ptr<Event>& done)
{
    done = std::make_shared<Event>();
    if (!registerMainWaiter(done)) {
        done = nullptr;
        // After shutdown the refusal is expected and goes unreported.
        if (!mainWaiters().shutDown)
            reportProgrammingError("a blocking call into the main thread while it is blocked in a wait; "
                                   "the block is queued without waiting");
        return block;
    }
    // Once the block runs, the waiter no longer needs the main thread: waits
    // inside the block are the main thread's own.
    return [inner = std::move(block), done] {
        unregisterMainWaiter(done.get());
        inner();
        done->set();
    };
}

void addQueued(long delta)
{
    gActivity.fetch_add(delta * kQueuedUnit);
    if (delta < 0)
        notifyDrainers();
}

void addRunning(long delta)
{
    gActivity.fetch_add(delta);
    if (delta < 0)
        notifyDrainers();
}

void pickedUp()
{
    // One queued item reads 2^32; adding 1 - 2^32 leaves 1, one running thread. The new running
    // thread keeps the sum from zero, so no drainer needs a notify.
    gActivity.fetch_add(1 - kQueuedUnit);
}

bool isQuiet()
{
    return gActivity.load() == 0;
}

void beginDrain(void (*mainWake)())
{
    if (mainWake)
        gMainWake.store(mainWake);
    // The wake function is stored before this count rises, so a notifier that sees the drainer can
    // find it. Register before checking isQuiet(): notifyDrainers() does nothing while the count
    // is zero.
    gDrainers.fetch_add(1);
}

void endDrain()
{
    if (gDrainers.fetch_sub(1) == 1)
        gMainWake.store(nullptr);
}

void waitQuiet()
{
    std::unique_lock lock(drainSignal().mutex);
    drainSignal().cv.wait(lock, [] { return isQuiet(); });
}

ThreadRole& threadRole()
{
    thread_local ThreadRole role;
    return role;
}

void Blocker::begin(BlockKind kind)
{
    // An idle run loop still serves blocks posted to the main thread, so just a Wait there can
    // strand those who need it.
    blocksMain_ = kind == BlockKind::Wait && RunLoop::isMainThread();
    if (blocksMain_)
        mainBlocks();
    ThreadRole& role = threadRole();
    counted_ = role.counted;
    state_ = State::Blocked;
    if (role.onBlock)
        role.onBlock(true);
    if (counted_)
        addRunning(-1);
}

void Blocker::end()
{
    if (blocksMain_) {
        blocksMain_ = false;
        mainResumes();
    }
    // A waker that called handOff() has already added the thread: a count of 1 falls to 0 in
    // begin(), handOff() makes it 1 and end() leaves it. After a spurious wake the state is still
    // Blocked, so end() adds it.
    if (state_ == State::Blocked && counted_)
        addRunning(1);
    state_ = State::Running;
    if (auto hook = threadRole().onBlock)
        hook(false);
}

void Blocker::handOff()
{
    // A second waker, such as a deadline after a set(), finds the state changed and does not count
    // the thread twice.
    if (state_ != State::Blocked)
        return;
    state_ = State::Woken;
    if (counted_)
        addRunning(1);
}

void Waiters::remove(Blocker* b)
{
    list_.erase(std::remove(list_.begin(), list_.end(), b), list_.end());
}

void Waiters::handOffAll()
{
    for (Blocker* b : list_)
        b->handOff();
}

std::shared_ptr<WakeRecord> WakeRecord::make(std::function<void()> wake, Nanos deadline)
{
    auto record = std::make_shared<WakeRecord>(std::move(wake), deadline);
    std::lock_guard lock(registry().mutex);
    registry().records.emplace(record.get(), record);
    return record;
}

WakeRecord::WakeRecord(std::function<void()> wake, Nanos deadline) : deadline_(deadline), wake_(std::move(wake)) {}

void WakeRecord::close()
{
    {
        // Unlisted first, so no new walk of the registry finds it. A walk may already hold a copy;
        // taking the gate waits for a wake() in progress, and the cleared flag stops a later one.
        std::lock_guard lock(registry().mutex);
        registry().records.erase(this);
    }
    std::lock_guard gate(gate_);
    open_ = false;
    wake_ = nullptr;
}

void WakeRecord::wake()
{
    std::lock_guard gate(gate_);
    if (open_ && wake_)
        wake_();
}

Nanos earliestDeadlineAfter(Nanos after)
{
    Nanos best = kForeverNanos;
    std::lock_guard lock(registry().mutex);
    for (auto& [raw, record] : registry().records) {
        Nanos d = record->deadline();
        // Strictly later, so a clock stepping from result to result moves on: with deadlines 5 and
        // 8, asking after 5 gives 8.
        if (d > after && d < best)
            best = d;
    }
    return best;
}

void wakeDue(Nanos time)
{
    for (auto& record : recordsDueBy(time))
        record->wake();
}

void wakeAll()
{
    for (auto& record : recordsDueBy(kForeverNanos))
        record->wake();
}

// The futex calls take the word itself.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

bool Condition::sleep(std::unique_lock<std::mutex>& lock, const std::chrono::steady_clock::time_point* until)
{
    // Raised before the sequence is read, while wake() moves the sequence before it reads the
    // sleepers: either the waker sees this sleeper or the sleeper sees the new value.
    sleepers_.fetch_add(1);
    // Read under the mutex. A notify between the unlock and the wait changes the word, and the
    // kernel then returns at once instead of sleeping.
    const std::uint32_t seen = sequence_.load();
    lock.unlock();
    timespec at{};
    if (until) {
        // The steady clock is the monotonic clock the absolute futex wait reads.
        using namespace std::chrono;
        // The kernel refuses a negative time, hence the floor of zero. A time of 2.5 s becomes 2
        // in tv_sec and 500000000 in tv_nsec.
        const auto since = std::max(until->time_since_epoch(), steady_clock::duration::zero());
        const auto whole = duration_cast<seconds>(since);
        at.tv_sec = static_cast<time_t>(whole.count());
        at.tv_nsec = static_cast<long>(duration_cast<nanoseconds>(since - whole).count());
    }
    long rc = ::syscall(SYS_futex, &sequence_, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, seen, until ? &at : nullptr,
                        nullptr, FUTEX_BITSET_MATCH_ANY);
    // An interrupted call or a changed word counts as a wake; errno is read before later calls can
    // alter it.
    const bool timedOut = rc != 0 && errno == ETIMEDOUT;
    sleepers_.fetch_sub(1);
    lock.lock();
    return !timedOut;
}

void Condition::wait(std::unique_lock<std::mutex>& lock)
{
    sleep(lock, nullptr);
}

bool Condition::waitUntil(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point until)
{
    return sleep(lock, &until);
}

void Condition::wake(int count)
{
    sequence_.fetch_add(1);
    if (sleepers_.load() == 0)
        return;
    ::syscall(SYS_futex, &sequence_, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, count < 0 ? INT_MAX : count, nullptr, nullptr, 0);
}

std::chrono::steady_clock::time_point steadyTimePoint(Nanos deadline)
{
    using namespace std::chrono;
    // Just the time left is carried over, as the program clock and the steady clock may read
    // differently: a deadline of 10 s seen at 7 s lies 3 s after the steady now.
    Nanos delta = addNanos(deadline, -Clock::nowNanos());
    auto now = steady_clock::now();
    if (delta <= 0)
        return now;
    // Far deadlines are cut to a day; the waits re-check the clock on waking.
    delta = std::min(delta, 86400 * kNanosPerSecond);
    return now + duration_cast<steady_clock::duration>(nanoseconds(delta));
}

void Event::set()
{
    {
        std::lock_guard lock(mutex_);
        set_ = true;
        // Waiters count as running before the setter goes on, so the setter can block or finish
        // without the counts showing a false zero.
        waiters_.handOffAll();
    }
    // Woken once the lock is free, as a semaphore's waiters are; every
    // setter holds the event shared, so it outlives the wake.
    cv_.notifyAll();
}

bool Event::isSet()
{
    std::lock_guard lock(mutex_);
    return set_;
}

bool Event::wait(Nanos deadline)
{
    std::unique_lock lock(mutex_);
    return waitUntil(lock, cv_, waiters_, deadline, [this] { return set_; });
}

} // namespace tov::dispatch::detail
