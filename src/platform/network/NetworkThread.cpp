#include "network/NetworkThread.h"

#include "dispatch/RunLoop.h"
#include "dispatch/Shutdown.h"
#include "dispatch/Thread.h"

namespace tov::net {

const fd::Ref<dispatch::Thread>& networkThread()
{
    static const fd::Ref<dispatch::Thread> thread = [] {
        auto made = dispatch::Thread::make(
            [] {
                // run() returns at once once the loop is closed: stop then
                // rather than spin until shutdown gives up on the thread.
                while (!dispatch::isShutDown())
                    dispatch::RunLoop::current()->run();
            },
            "tov.network");
        made->start();
        return made;
    }();
    return thread;
}

const fd::Ref<dispatch::RunLoop>& networkLoop()
{
    return networkThread()->runLoop();
}

} // namespace tov::net
