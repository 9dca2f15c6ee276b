// A mapper's connection held by another thread inside one of its database
// blocks until the test lets it go. A watchdog lets it go after a long bound
// and says so: a call that waits for the connection then fails its test
// instead of hanging it (the bound never decides a passing run).
#pragma once

#include "storage/OrmHelper.h"
#include "storage/SqlDatabase.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tov::testing {

class HeldWriter {
public:
    // The block gets the connection and `hold`, which returns once the writer is let go.
    using Block = std::function<void(SqlDatabase* db, const std::function<void()>& hold)>;

    HeldWriter(OrmHelper& mapper, Block block)
    {
        writer_ = std::thread([this, &mapper, block = std::move(block)] {
            mapper.executeDB([&](SqlDatabase* db) { block(db, [this] { hold(); }); });
        });
        watchdog_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            if (changed_.wait_for(lock, kBound, [this] { return released_; }))
                return;
            byWatchdog_ = true;
            released_ = true;
            changed_.notify_all();
        });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return holding_ || released_; });
    }
    // Holds the connection with a block that does nothing else.
    explicit HeldWriter(OrmHelper& mapper) : HeldWriter(mapper, [](SqlDatabase*, const auto& hold) { hold(); }) {}
    ~HeldWriter() { release(); }
    HeldWriter(const HeldWriter&) = delete;
    HeldWriter& operator=(const HeldWriter&) = delete;

    // Lets the writer go and waits until its block has ended: false when the
    // watchdog had let it go first (what ran meanwhile waited for it).
    bool release()
    {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        if (writer_.joinable())
            writer_.join();
        if (watchdog_.joinable())
            watchdog_.join();
        std::lock_guard lock(mutex_);
        return !byWatchdog_;
    }

private:
    static constexpr std::chrono::seconds kBound{20};

    void hold()
    {
        std::unique_lock lock(mutex_);
        holding_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool released_ = false;
    bool byWatchdog_ = false;
    std::thread writer_;
    std::thread watchdog_;
};

} // namespace tov::testing
