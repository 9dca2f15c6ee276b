// Internal: the threads behind the global queues.
#include "dispatch/WorkerPool.h"

#include "dispatch/FdPoller.h"
#include "dispatch/Immortal.h"
#include "dispatch/SignalStack.h"
#include "dispatch/Waiting.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <pthread.h>
#include <thread>

namespace tov::dispatch::detail {

WorkerPool& WorkerPool::shared()
{
    static Immortal<WorkerPool> pool;
    return pool.get();
}

namespace {

// Set on the worker that waits on the descriptors while it calls their
// handlers: what they submit is its own next work, nobody else is woken for it.
thread_local bool tPolling = false;

// A worker running an item keeps the first block it submits as its own next
// work instead of waking another thread for it (a queue handing a callback to
// the next queue of a chain). Waiting in one of the layer's waits gives it up
// at once; the poller's guard timer gives up every one kept too long.
struct Kept {
    bool running = false;
    bool kept = false;
    std::uint64_t epoch = 0;
};
thread_local Kept tKept;

// How long a kept block may wait behind the item of the worker that keeps it.
constexpr double kKeepBound = 0.001;

// A program that ends without shutdown() leaves its workers running, as
// detached threads, instead of exiting with joinable ones.
void detachWorkersAtExit()
{
    WorkerPool::shared().detachAll();
}

} // namespace

void WorkerPool::detachAll()
{
    std::lock_guard lock(mutex_);
    for (auto& worker : workers_)
        worker.detach();
    workers_.clear();
    finished_.clear();
}

WorkerPool::WorkerPool()
{
    int cpus = static_cast<int>(std::thread::hardware_concurrency());
    width_ = std::max(4, cpus);
    maxThreads_ = std::max(256, width_ * 16);
    std::atexit(detachWorkersAtExit);
}

void WorkerPool::submit(int band, std::function<void()> work)
{
    band = std::clamp(band, 0, kBands - 1);
    std::unique_lock lock(mutex_);
    if (stopping_) {
        lock.unlock();
        work = nullptr; // dropped outside the lock: its captures may submit again
        return;
    }
    bands_[band].push_back(std::move(work));
    addQueued(1);
    if (tPolling)
        return;
    if (tKept.running && !tKept.kept && pollers_ > 0) {
        tKept.kept = true;
        tKept.epoch = keptEpoch_;
        if (kept_++ == 0) {
            keptSince_ = std::chrono::steady_clock::now();
            FdPoller::shared().armGuard(kKeepBound);
        }
        return;
    }
    bool wake = idle_ > 0;
    if (pendingLocked() > static_cast<size_t>(idle_) && active_ < width_ && threads_ < maxThreads_)
        spawnLocked();
    lock.unlock();
    // Outside the lock: the woken worker's first step is to take it.
    if (wake)
        cv_.notifyOne();
}

void WorkerPool::wakeForPendingLocked()
{
    if (idle_ > 0)
        cv_.notifyOne();
    if (pendingLocked() > static_cast<size_t>(idle_) && active_ < width_ && threads_ < maxThreads_)
        spawnLocked();
}

void WorkerPool::wantPoller()
{
    std::lock_guard lock(mutex_);
    ensurePollerLocked();
}

// Called whenever the descriptors may be left unwatched: an idle worker
// (or a new one, whatever the width: waiting is not running) takes them over.
// A worker woken here that finds work instead runs it and calls this again.
void WorkerPool::ensurePollerLocked()
{
    if (pollers_ > 0 || stopping_ || !FdPoller::shared().inUse())
        return;
    if (idle_ > 0) {
        cv_.notifyOne();
        return;
    }
    if (threads_ < maxThreads_)
        spawnLocked();
}

size_t WorkerPool::pendingLocked() const
{
    size_t n = 0;
    for (const auto& band : bands_)
        n += band.size();
    return n;
}

bool WorkerPool::takeLocked(std::function<void()>& work)
{
    for (auto& band : bands_) {
        if (band.empty())
            continue;
        work = std::move(band.front());
        band.pop_front();
        return true;
    }
    return false;
}

void WorkerPool::spawnLocked()
{
    // Workers that left are joined here, so the list stays as long as the pool is wide.
    for (auto id : finished_) {
        auto it = std::find_if(workers_.begin(), workers_.end(), [id](const std::thread& t) { return t.get_id() == id; });
        if (it != workers_.end()) {
            it->join();
            workers_.erase(it);
        }
    }
    finished_.clear();
    ++threads_;
    workers_.emplace_back([this] { workerMain(); });
}

bool WorkerPool::stopped()
{
    std::lock_guard lock(mutex_);
    return stopping_;
}

int WorkerPool::shutdown(double bound)
{
    std::vector<std::function<void()>> dropped;
    std::vector<std::thread> workers;
    std::vector<std::thread::id> finished;
    int left = 0;
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        for (auto& band : bands_) {
            for (auto& work : band)
                dropped.push_back(std::move(work));
            band.clear();
        }
        addQueued(-static_cast<long>(dropped.size()));
        cv_.notifyAll();
        if (FdPoller::shared().inUse())
            FdPoller::shared().wakeForGood();
        exited_.wait_for(lock, std::chrono::duration<double>(bound), [this] { return threads_ == 0; });
        left = threads_;
        workers.swap(workers_);
        finished.swap(finished_);
    }
    dropped.clear();
    for (auto& worker : workers) {
        // Only a worker still busy is left to run on by itself.
        if (std::find(finished.begin(), finished.end(), worker.get_id()) != finished.end())
            worker.join();
        else
            worker.detach();
    }
    return left;
}

void WorkerPool::onBlock(bool blocked)
{
    WorkerPool& pool = shared();
    std::lock_guard lock(pool.mutex_);
    if (!blocked) {
        ++pool.active_;
        return;
    }
    --pool.active_;
    // The block this worker kept cannot wait for it now.
    if (pool.releaseKeptLocked() && pool.idle_ > 0)
        pool.cv_.notifyOne();
    if (pool.pendingLocked() > static_cast<size_t>(pool.idle_) && pool.active_ < pool.width_ &&
        pool.threads_ < pool.maxThreads_)
        pool.spawnLocked();
}

// The guard was armed by the first keep of some earlier run of keeps, which
// may have ended since: blocks kept for the bound get a thread as if
// submitted now, a younger run is guarded for the rest of its bound.
void WorkerPool::guardFiredLocked()
{
    if (kept_ == 0)
        return;
    std::chrono::duration<double> age = std::chrono::steady_clock::now() - keptSince_;
    if (age.count() < kKeepBound) {
        FdPoller::shared().armGuard(kKeepBound - age.count());
        return;
    }
    ++keptEpoch_;
    kept_ = 0;
}

// Forgets this worker's kept block; true when it had one.
bool WorkerPool::releaseKeptLocked()
{
    if (!tKept.kept)
        return false;
    tKept.kept = false;
    if (tKept.epoch == keptEpoch_)
        --kept_;
    return true;
}

void WorkerPool::workerMain()
{
    SignalStack signalStack;
    pthread_setname_np(pthread_self(), "tov.worker");
    ThreadRole& role = threadRole();
    std::unique_lock lock(mutex_);
    bool polled = false;
    bool owed = false; // the block this worker kept may still wait for a thread
    for (;;) {
        std::function<void()> work;
        if (stopping_) {
            --threads_;
            finished_.push_back(std::this_thread::get_id());
            exited_.notify_all();
            return;
        }
        if (!takeLocked(work)) {
            polled = false;
            if (pollers_ < kPollers && FdPoller::shared().inUse()) {
                ++pollers_;
                lock.unlock();
                tPolling = true;
                bool guard = FdPoller::shared().wait();
                tPolling = false;
                lock.lock();
                --pollers_;
                if (guard)
                    guardFiredLocked();
                polled = true;
                continue;
            }
            ++idle_;
            cv_.wait(lock);
            --idle_;
            continue;
        }
        ++active_;
        pickedUp();
        ensurePollerLocked();
        // More than this worker's own next work came out of the descriptors:
        // a wake for each, as if each had been submitted by another thread.
        if (polled) {
            for (size_t n = pendingLocked(); n > 0; --n)
                wakeForPendingLocked();
        } else if (owed && pendingLocked() > 0) {
            wakeForPendingLocked();
        }
        polled = false;
        owed = false;
        lock.unlock();
        role.counted = true;
        role.onBlock = &WorkerPool::onBlock;
        tKept.running = true;
        work();
        tKept.running = false;
        work = nullptr;
        role.counted = false;
        role.onBlock = nullptr;
        lock.lock();
        --active_;
        owed = releaseKeptLocked();
        lock.unlock();
        addRunning(-1);
        lock.lock();
    }
}

} // namespace tov::dispatch::detail
