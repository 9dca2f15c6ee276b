// A watchdog posts to the main loop when the bound passes, so a loop waiting
// for a callback that never comes still returns (also under a virtual clock).
#include "support/MainLoopPump.h"

#include "dispatch/Clock.h"
#include "dispatch/RunLoop.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tov::testing {

bool runMainLoopUntil(const std::function<bool()>& done, std::chrono::seconds bound)
{
    std::mutex mutex;
    std::condition_variable finished;
    bool over = false;
    bool expired = false;
    fd::Ref<dispatch::RunLoop> loop = dispatch::RunLoop::main();
    std::thread watchdog([&] {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        std::unique_lock lock(mutex);
        // Wakes the loop now and then too: `done` may look at what another
        // thread changes without posting anything to the main loop.
        while (!finished.wait_for(lock, std::chrono::milliseconds(20), [&] { return over; })) {
            expired = std::chrono::steady_clock::now() >= deadline;
            lock.unlock();
            loop->perform([] {});
            if (expired)
                return;
            lock.lock();
        }
    });
    for (;;) {
        if (done())
            break;
        {
            std::lock_guard lock(mutex);
            if (expired)
                break;
        }
        loop->runMode(dispatch::kDefaultMode, dispatch::kForever, dispatch::ReturnAfter::Source);
    }
    {
        std::lock_guard lock(mutex);
        over = true;
    }
    finished.notify_all();
    watchdog.join();
    return done();
}

} // namespace tov::testing
