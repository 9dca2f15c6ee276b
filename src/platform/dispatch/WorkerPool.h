// Internal: the bounded pool of threads behind the global queues. It keeps
// about one runnable thread per processor; a worker that blocks in one of the
// layer's waits lets another thread start, up to a hard limit, so work that
// waits on other work cannot starve the pool.
//
// Up to two idle workers wait on the descriptors of the read and write
// sources instead of the pool's condition. The one that wakes for a ready
// descriptor submits the source's handler and runs it itself (when the
// handler's queue is free) while the other keeps waiting; the last one to
// leave hands the waiting to an idle worker (or a new one), so a slow handler
// never holds up other descriptors.
//
// While descriptors are watched, a worker running an item keeps the first
// block it submits as its own next work (the hop of a callback from one queue
// to the next), instead of waking another thread for it. A wait of the layer
// gives the block up at once; a guard timer on the descriptor set gives up
// every kept block after a millisecond, so a long item delays it no further.
#pragma once

#include "dispatch/Waiting.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tov::dispatch::detail {

class WorkerPool {
public:
    // Priority bands, highest first.
    static constexpr int kBands = 4;

    static WorkerPool& shared();

    // After shutdown() the work is dropped, never run.
    void submit(int band, std::function<void()> work);
    int width() const { return width_; }
    // Drops the work not picked up yet, lets the workers finish what they
    // run and joins them; a worker still busy after `bound` seconds (real
    // time) is left detached. Answers how many were left.
    int shutdown(double bound);
    // Whether shutdown() has begun: no work runs from then on.
    bool stopped();
    // Lets every worker go on as a detached thread.
    void detachAll();
    // A descriptor source exists: some worker must wait on the descriptors.
    void wantPoller();

    WorkerPool();

private:
    void workerMain();
    void spawnLocked();
    bool takeLocked(std::function<void()>& work);
    size_t pendingLocked() const;
    static void onBlock(bool blocked);
    void ensurePollerLocked();
    void wakeForPendingLocked();
    bool releaseKeptLocked();
    void guardFiredLocked();

    std::mutex mutex_;
    Condition cv_;
    std::deque<std::function<void()>> bands_[kBands];
    int width_;
    int maxThreads_;
    int threads_ = 0;
    int idle_ = 0;
    int active_ = 0; // workers running an item and not blocked
    bool stopping_ = false;
    // Workers waiting on the descriptors: two, so the one that leaves to run
    // a handler has no one to wake.
    static constexpr int kPollers = 2;
    int pollers_ = 0;
    // Blocks kept by running workers as their next work (see submit()).
    int kept_ = 0;
    std::uint64_t keptEpoch_ = 0;
    std::chrono::steady_clock::time_point keptSince_; // the first keep since kept_ was 0
    std::condition_variable exited_;
    std::vector<std::thread> workers_;
    std::vector<std::thread::id> finished_; // workers that left workerMain, not joined yet
};

} // namespace tov::dispatch::detail
