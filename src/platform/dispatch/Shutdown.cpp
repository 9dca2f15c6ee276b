// The orderly end of the layer.
#include "dispatch/Shutdown.h"

#include "dispatch/Diagnostics.h"
#include "dispatch/Immortal.h"
#include "dispatch/Main.h"
#include "dispatch/OperationQueue.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Source.h"
#include "dispatch/Waiting.h"
#include "dispatch/WorkerPool.h"
#include "foundation/FileSaver.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace tov::dispatch {

namespace {

std::atomic<bool> gShutDown{false};

// Real time a blocked worker or thread is given to finish.
constexpr double kShutdownBound = 2.0;

struct Hooks {
    std::mutex mutex;
    std::vector<std::function<void()>> list;
    bool closed = false;
};

// Never destroyed: singletons register from threads that may outlive main().
Hooks& hooks()
{
    static detail::Immortal<Hooks> hooks;
    return hooks.get();
}

void runHooks()
{
    for (;;) {
        std::function<void()> hook;
        {
            std::lock_guard lock(hooks().mutex);
            if (hooks().list.empty()) {
                hooks().closed = true;
                return;
            }
            hook = std::move(hooks().list.back());
            hooks().list.pop_back();
        }
        hook();
    }
}

} // namespace

void atShutdown(std::function<void()> hook)
{
    if (!hook)
        return;
    std::lock_guard lock(hooks().mutex);
    if (!hooks().closed)
        hooks().list.push_back(std::move(hook));
}

bool isShutDown()
{
    return gShutDown.load();
}

void shutdown()
{
    TOV_ASSERT_MAIN();
    if (isShutDown())
        return;
    // A hook may register another (a singleton made during a teardown): it runs too.
    runHooks();
    // What the program saved in the background reaches the disk before it ends.
    fd::flushFileSaves();
    if (gShutDown.exchange(true))
        return;
    detail::releaseMainWaiters();
    RunLoop::closeAll();
    Source::closeAll();
    Queue::main()->dropPending();
    OperationQueue::mainQueue()->dropPending();
    int busyWorkers = detail::WorkerPool::shared().shutdown(kShutdownBound);
    int busyThreads = detail::joinThreads(kShutdownBound);
    // The pool dropped the drains of serial queues; the blocks they would
    // have run go now.
    Queue::dropAllPending();
    if (busyWorkers > 0 || busyThreads > 0) {
        reportProgrammingError("shutdown: " + std::to_string(busyWorkers) + " worker(s) and " +
                               std::to_string(busyThreads) + " thread(s) were still busy and are left running");
    }
}

} // namespace tov::dispatch
