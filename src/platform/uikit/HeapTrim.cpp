// A trim of the heap off the main thread.
#include "uikit/HeapTrim.h"

#include "dispatch/Queue.h"

#include <atomic>

#include <malloc.h>

namespace tov::ui {

namespace {

std::atomic<bool>& trimWaiting()
{
    static std::atomic<bool> waiting{false};
    return waiting;
}

} // namespace

void trimHeapSoon(double delay)
{
    if (trimWaiting().exchange(true))
        return;
    dispatch::Queue::global(dispatch::QueuePriority::Background)->after(delay, [] {
        // Cleared first: what is freed while it trims asks for the next one.
        trimWaiting() = false;
        malloc_trim(0);
    });
}

} // namespace tov::ui
