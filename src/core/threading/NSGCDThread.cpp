// Dispatch helpers for the chat screens.
#include "core/threading/NSGCDThread.h"

#include "dispatch/Main.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"

namespace tov {

namespace {

// Runs the block, then the completion: handed to the default global queue
// when called on the main thread, at once on the caller elsewhere.
void runOffMain(dispatch::Block block, dispatch::Block complete, dispatch::Wait wait)
{
    if (!block)
        return;
    auto work = [block = std::move(block), complete = std::move(complete)] {
        block();
        if (complete)
            complete();
    };
    if (!dispatch::RunLoop::isMainThread()) {
        work();
        return;
    }
    if (wait == dispatch::Wait::Yes)
        dispatch::Queue::global()->sync(work);
    else
        dispatch::Queue::global()->async(std::move(work));
}

} // namespace

void NSGCDThread::dispatchAsync(dispatch::Block block)
{
    runOffMain(std::move(block), nullptr, dispatch::Wait::No);
}

void NSGCDThread::dispatchAsync(dispatch::Block block, dispatch::Block complete)
{
    runOffMain(std::move(block), std::move(complete), dispatch::Wait::No);
}

void NSGCDThread::dispatchSync(dispatch::Block block)
{
    runOffMain(std::move(block), nullptr, dispatch::Wait::Yes);
}

void NSGCDThread::dispatchSync(dispatch::Block block, dispatch::Block complete)
{
    runOffMain(std::move(block), std::move(complete), dispatch::Wait::Yes);
}

void NSGCDThread::dispatchAsyncInMailThread(dispatch::Block block)
{
    if (!block)
        return;
    if (dispatch::RunLoop::isMainThread()) {
        block();
        return;
    }
    dispatch::performOnMain(std::move(block));
}

} // namespace tov
