// Internal: the manager thread.
#include "dispatch/ManagerThread.h"

#include "dispatch/Immortal.h"
#include "dispatch/Thread.h"

namespace tov::dispatch::detail {

namespace {

// Detaches a thread that runs its own run loop and returns that loop; the function-local static
// below makes concurrent first callers share one thread.
fd::Ref<RunLoop> startManager()
{
    auto thread = Thread::detach([] { RunLoop::current()->run(); }, "tov.dispatch");
    return thread->runLoop();
}

} // namespace

const fd::Ref<RunLoop>& managerLoop()
{
    static Immortal<fd::Ref<RunLoop>> loop(startManager());
    return loop.get();
}

} // namespace tov::dispatch::detail
