// Internal: the threads behind the global queues.
#include "dispatch/WorkerPool.h"

#include "dispatch/Immortal.h"
#include "dispatch/SignalStack.h"
#include "dispatch/Waiting.h"

#include <algorithm>
#include <pthread.h>
#include <thread>

namespace tov::dispatch::detail {

WorkerPool& WorkerPool::shared()
{
    static Immortal<WorkerPool> pool;
    return pool.get();
}

WorkerPool::WorkerPool()
{
    int cpus = static_cast<int>(std::thread::hardware_concurrency());
    width_ = std::max(4, cpus);
    maxThreads_ = std::max(256, width_ * 16);
}

void WorkerPool::submit(int band, std::function<void()> work)
{
    band = std::clamp(band, 0, kBands - 1);
    std::lock_guard lock(mutex_);
    bands_[band].push_back(std::move(work));
    addQueued(1);
    if (idle_ > 0)
        cv_.notify_one();
    if (pendingLocked() > static_cast<size_t>(idle_) && active_ < width_ && threads_ < maxThreads_)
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
    ++threads_;
    std::thread([this] { workerMain(); }).detach();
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
    if (pool.pendingLocked() > static_cast<size_t>(pool.idle_) && pool.active_ < pool.width_ &&
        pool.threads_ < pool.maxThreads_)
        pool.spawnLocked();
}

void WorkerPool::workerMain()
{
    SignalStack signalStack;
    pthread_setname_np(pthread_self(), "tov.worker");
    ThreadRole& role = threadRole();
    std::unique_lock lock(mutex_);
    for (;;) {
        std::function<void()> work;
        if (!takeLocked(work)) {
            ++idle_;
            cv_.wait(lock);
            --idle_;
            continue;
        }
        ++active_;
        pickedUp();
        lock.unlock();
        role.counted = true;
        role.onBlock = &WorkerPool::onBlock;
        work();
        work = nullptr;
        role.counted = false;
        role.onBlock = nullptr;
        lock.lock();
        --active_;
        lock.unlock();
        addRunning(-1);
        lock.lock();
    }
}

} // namespace tov::dispatch::detail
