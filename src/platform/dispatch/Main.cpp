// The main-thread entry point and assertion.
#include "dispatch/Main.h"

#include "dispatch/Diagnostics.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"

#include <string>

namespace tov::dispatch {

// Passes main-thread work to the main queue, dropping empty blocks, takes the thread check from
// RunLoop, and turns off-main calls into programming-error reports that name the caller.
void performOnMain(Block block)
{
    if (block)
        Queue::main()->async(std::move(block));
}

bool isMainThread()
{
    return RunLoop::isMainThread();
}

namespace detail {

void reportOffMain(const char* where)
{
    reportProgrammingError(std::string("a main-thread entry was called off the main thread: ") + where);
}

} // namespace detail

} // namespace tov::dispatch
