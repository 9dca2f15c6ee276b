// Dispatch queues. A serial queue runs one block at a time in FIFO order; a
// concurrent queue starts its blocks in FIFO order and runs them side by
// side, except barriers, which wait for everything before them and run alone.
// Every queue has a target: its blocks run as work of the target (a global
// queue by default), so a queue that targets a serial queue is exclusive with
// it. Global queues run on a bounded worker pool by priority; the main queue
// is drained by the main run loop in the common modes.
//
// sync() runs the block before it returns, on the calling thread once the
// queue is its turn (blocks for the main queue, or for a queue that targets
// another queue of the program, run on that queue's thread instead). A sync that would wait for the caller's own queue (a serial
// queue it runs on, a queue that the caller's queue targets, the main queue
// from the main thread, a barrier on a concurrent queue it runs on) is a
// deadlock: it is reported as a programming error and the block runs at once
// on the caller, which already has the queue to itself. A plain sync on a
// concurrent queue the caller already runs on also runs at once. A sync onto
// the main queue while the main thread is blocked in one of the layer's waits
// is reported too: the block stays queued and the caller does not wait.
//
// Not done here: no quality-of-service classes beyond the four priorities, no
// work loops or autorelease frequency, no apply, no queue-specific destructors
// (the owner of a value keeps it alive), no inactive queues. A deadlock
// through another thread (A waits on B's queue while B waits on A's) is not
// detected.
#pragma once

#include "dispatch/Block.h"
#include "dispatch/Waiting.h"
#include "foundation/Object.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tov::dispatch {

enum class QueuePriority { High, Default, Low, Background };

class Queue : public std::enable_shared_from_this<Queue> {
public:
    enum class Kind { Serial, Concurrent };

    static fd::Ref<Queue> serial(std::string label = {});
    static fd::Ref<Queue> concurrent(std::string label = {});
    static fd::Ref<Queue> make(std::string label, Kind kind);
    static const fd::Ref<Queue>& main();
    static const fd::Ref<Queue>& global(QueuePriority priority = QueuePriority::Default);

    // Label of the queue whose block the caller runs ("" when none; the main
    // queue's label on the main thread outside any queue).
    static std::string currentLabel();
    // The value for `key` on the caller's queue or, when that queue has none,
    // on its target, and so on up the chain. Null when no queue has it.
    static void* currentSpecific(const void* key);

    // Internal roles; use the factories above.
    enum class Role { Plain, Main, Global };
    Queue(std::string label, Kind kind, Role role, int band);
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    const std::string& label() const { return label_; }
    Kind kind() const { return kind_; }
    bool isMain() const { return role_ == Role::Main; }

    void async(Block block);
    void sync(const Block& block);
    void asyncBarrier(Block block);
    void syncBarrier(const Block& block);
    // Submits the block after `delay` seconds on the program clock.
    void after(double delay, Block block);

    // Blocks already started are not affected; resume() without a matching
    // suspend() is a programming error (reported, ignored). The main and the
    // global queues cannot be suspended.
    void suspend();
    void resume();

    // Changes the target; later blocks run through it. A global queue or the
    // main queue keeps none; a cycle is refused (reported).
    void setTarget(const fd::Ref<Queue>& target);
    fd::Ref<Queue> target() const;

    // Queue-specific values: an opaque value per key, kept by this queue.
    // Setting null removes the key.
    void setSpecific(const void* key, void* value);
    void* specific(const void* key) const;

private:
    struct Item {
        Block block;
        bool barrier = false;
        // A sync caller waiting for its turn: reaching the item hands the
        // queue to that caller instead of running a block.
        std::shared_ptr<detail::Event> grant;
    };

    friend void shutdown();
    // Shutdown: forgets the blocks not started.
    void dropPending();
    // Shutdown: forgets the blocks not started on every queue made, once no
    // worker takes them any more.
    static void dropAllPending();
    void enqueue(Item item);
    void submitToTarget(Block work);
    // Marks the queue scheduled and submits its drain once it has let go of
    // the caller's lock (a worker woken under the lock would only block on it).
    void submitSerialDrain(std::unique_lock<std::mutex>& lock);
    void drainSerial();
    void pumpConcurrentLocked();
    void runConcurrent(Item item);
    void syncInternal(const Block& block, bool barrier);
    bool runsOnCaller() const;
    bool tryEnterInline(bool barrier);
    void leaveInline(bool barrier);
    bool wouldDeadlock(bool barrier) const;
    bool heldByCaller() const;

    const std::string label_;
    const Kind kind_;
    const Role role_;
    const int band_; // worker-pool band of a global queue

    mutable std::mutex mutex_;
    fd::Ref<Queue> target_;
    std::deque<Item> items_;
    int suspendCount_ = 0;
    bool scheduled_ = false;      // serial: a drain is submitted or running
    int running_ = 0;             // concurrent: plain blocks running
    bool barrierRunning_ = false; // concurrent
    std::vector<std::pair<const void*, void*>> specifics_;
};

} // namespace tov::dispatch
