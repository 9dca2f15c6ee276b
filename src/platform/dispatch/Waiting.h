// Internal: how the layer blocks. Every blocking wait goes through here so
// that (1) waits with a deadline wake when the virtual clock reaches it, and
// (2) the layer knows how many of its threads are runnable, which is what
// drain() waits on.
#pragma once

#include "dispatch/Clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tov::dispatch::detail {

// ---- Runnable work --------------------------------------------------------

// Work items handed to the worker pool and not picked up yet.
void addQueued(long delta);
// Threads of the layer that run (are not blocked in one of its waits).
void addRunning(long delta);
// A worker took a queued item: one step, so no one sees both counts at zero.
void pickedUp();
bool isQuiet();
// A drainer registers so that changes which may end the drain wake it;
// mainWake (may be null) is called as well, to wake a main run loop it pumps.
void beginDrain(void (*mainWake)());
void endDrain();
// Blocks until isQuiet(); for drainers that pump no run loop.
void waitQuiet();

// Per-thread facts the waits need.
struct ThreadRole {
    // Whether the thread counts in addRunning while it is not blocked
    // (worker-pool threads running an item, threads made by Thread).
    bool counted = false;
    // Told when the thread blocks and resumes (the worker pool uses it to
    // keep enough threads runnable).
    void (*onBlock)(bool blocked) = nullptr;
};
ThreadRole& threadRole();

class Event;

// What a thread blocks in: one of the layer's waits, or its run loop waiting
// for work (which is where the main thread serves blocks posted to it).
enum class BlockKind { Wait, LoopIdle };

// One thread's blocking wait. All members are touched under the mutex of the
// object waited on, by the waiter and by whoever wakes it.
class Blocker {
public:
    // The thread is about to block: it stops counting as running.
    void begin(BlockKind kind = BlockKind::Wait);
    // The thread resumed: it counts again, unless a waker already counted it.
    void end();
    // Called by a waker: the blocked thread counts as running from now on,
    // before it is actually scheduled, so drain() cannot see a false quiet.
    void handOff();

private:
    enum class State { Running, Blocked, Woken };
    State state_ = State::Running;
    bool counted_ = false;
    bool blocksMain_ = false;
};

// ---- Blocking into the main thread ----------------------------------------

// A thread about to wait until the main thread has run a block registers the
// event it waits on. Refused (false, nothing registered) when the main thread
// is itself blocked in one of the layer's waits: waiting then could deadlock.
// When the main thread blocks while waiters are registered, they are released
// (their events set, the blocks stay queued) and the error is reported.
bool registerMainWaiter(const std::shared_ptr<Event>& done);
void unregisterMainWaiter(const Event* done);
// For a caller about to post `block` to the main thread and wait: makes the
// event to wait on and returns the block to post, which sets it. When the
// main thread is blocked, reports it, leaves `done` empty (do not wait) and
// returns the block as it was.
// Shutdown: the waiters are let go, and no one waits for the main thread again.
void releaseMainWaiters();
std::function<void()> prepareMainWait(std::function<void()> block, std::shared_ptr<Event>& done);

// The blockers waiting on one object.
class Waiters {
public:
    void add(Blocker* b) { list_.push_back(b); }
    void remove(Blocker* b);
    void handOffAll();
    bool empty() const { return list_.empty(); }

private:
    std::vector<Blocker*> list_;
};

// ---- Deadlines ------------------------------------------------------------

// A registered deadline with the function that wakes its waiter. The virtual
// clock steps through the deadlines of all records and wakes those that came
// due; switching clocks wakes every record.
class WakeRecord {
public:
    static std::shared_ptr<WakeRecord> make(std::function<void()> wake, Nanos deadline);
    explicit WakeRecord(std::function<void()> wake, Nanos deadline);

    // Lock-free: may be called under the waiter's own mutex.
    void setDeadline(Nanos deadline) { deadline_.store(deadline, std::memory_order_release); }
    Nanos deadline() const { return deadline_.load(std::memory_order_acquire); }
    // Unregisters; once it returns, the wake function is never called again.
    // Must not be called under the mutex the wake function takes.
    void close();
    void wake();

private:
    std::atomic<Nanos> deadline_;
    std::mutex gate_;
    bool open_ = true;
    std::function<void()> wake_;
};

// Earliest registered deadline later than `after` (kForeverNanos when none).
Nanos earliestDeadlineAfter(Nanos after);
// Wakes the records whose deadline is at or before `time`.
void wakeDue(Nanos time);
void wakeAll();

// A condition variable for std::mutex that sleeps on a futex word. A thread
// woken from the standard one takes its mutex back marked as contended, so the
// unlock after every such wake is a system call with no one to wake; this one
// takes the mutex back the ordinary way. Wakes may be spurious: waiters
// re-check their condition, as with the standard one.
class Condition {
public:
    Condition() = default;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    void wait(std::unique_lock<std::mutex>& lock);
    // False when `until` passed first.
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point until);
    // May be called with or without the mutex held, after the change that
    // the waiters look for was made under it.
    void notifyOne() { wake(1); }
    void notifyAll() { wake(-1); }

private:
    void wake(int count);
    bool sleep(std::unique_lock<std::mutex>& lock, const std::chrono::steady_clock::time_point* until);

    // Moves on every notify: a waiter sleeps only while it has not moved
    // since it looked under the mutex, so no notify after that is lost.
    std::atomic<std::uint32_t> sequence_{0};
    // Lets a notify with no one asleep skip the system call.
    std::atomic<std::uint32_t> sleepers_{0};
};

// Converts a program-clock deadline for a real-time condition wait.
std::chrono::steady_clock::time_point steadyTimePoint(Nanos deadline);

// Waits on `cv` until pred() holds or the program clock reaches `deadline`.
// `lock` holds the mutex that guards pred(); wakers hand off the waiters and
// notify under that mutex. Returns pred().
template <class Pred>
bool waitUntil(std::unique_lock<std::mutex>& lock, Condition& cv, Waiters& waiters, Nanos deadline, Pred pred)
{
    for (;;) {
        if (pred())
            return true;
        if (Clock::nowNanos() >= deadline)
            return false;
        Blocker blocker;
        waiters.add(&blocker);
        std::shared_ptr<WakeRecord> record;
        if (deadline < kForeverNanos) {
            record = WakeRecord::make(
                [mutex = lock.mutex(), &cv, &blocker] {
                    std::lock_guard guard(*mutex);
                    blocker.handOff();
                    cv.notifyAll();
                },
                deadline);
        }
        while (!pred() && Clock::nowNanos() < deadline) {
            blocker.begin();
            if (record && !Clock::isVirtual())
                cv.waitUntil(lock, steadyTimePoint(deadline));
            else
                cv.wait(lock);
            blocker.end();
        }
        waiters.remove(&blocker);
        if (!record)
            return pred();
        // The record's wake function takes our mutex, so it is closed without
        // it; another waiter may take what we waited for meanwhile, hence the loop.
        lock.unlock();
        record->close();
        lock.lock();
    }
}

// A one-shot signal: set once, waited on by any number of threads. Setters
// and waiters hold it shared: set() wakes the waiters after its lock.
class Event {
public:
    void set();
    bool isSet();
    // True when set before the deadline.
    bool wait(Nanos deadline = kForeverNanos);

private:
    std::mutex mutex_;
    Condition cv_;
    Waiters waiters_;
    bool set_ = false;
};

// ---- Clock state (Clock.cpp) ----------------------------------------------

Nanos realMonotonicNanos();

} // namespace tov::dispatch::detail
