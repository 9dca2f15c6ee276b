// The orderly end of the layer.
#include "dispatch/Shutdown.h"

#include "dispatch/Diagnostics.h"
#include "dispatch/Main.h"
#include "dispatch/OperationQueue.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Source.h"
#include "dispatch/Waiting.h"
#include "dispatch/WorkerPool.h"

#include <atomic>
#include <string>

namespace tov::dispatch {

namespace {

std::atomic<bool> gShutDown{false};

// Real time a blocked worker or thread is given to finish.
constexpr double kShutdownBound = 2.0;

} // namespace

bool isShutDown()
{
    return gShutDown.load();
}

void shutdown()
{
    TOV_ASSERT_MAIN();
    if (gShutDown.exchange(true))
        return;
    detail::releaseMainWaiters();
    RunLoop::closeAll();
    Source::closeAll();
    Queue::main()->dropPending();
    OperationQueue::mainQueue()->dropPending();
    int busyWorkers = detail::WorkerPool::shared().shutdown(kShutdownBound);
    int busyThreads = detail::joinThreads(kShutdownBound);
    if (busyWorkers > 0 || busyThreads > 0) {
        reportProgrammingError("shutdown: " + std::to_string(busyWorkers) + " worker(s) and " +
                               std::to_string(busyThreads) + " thread(s) were still busy and are left running");
    }
}

} // namespace tov::dispatch
