// A trim of the heap off the main thread, started while the main loop is idle.
#include "uikit/HeapTrim.h"

#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "uikit/Display.h"
#include "uikit/UIApplication.h"

#include <atomic>
#include <mutex>

#include <malloc.h>

namespace tov::ui {

namespace {

// How soon a trim put off by a busy main loop looks again: a frame.
constexpr double kRetry = 1.0 / 60;

std::atomic<bool>& trimWaiting()
{
    static std::atomic<bool> waiting{false};
    return waiting;
}

std::mutex& recordLock()
{
    static std::mutex lock;
    return lock;
}

HeapTrimRecord& record()
{
    static HeapTrimRecord kept;
    return kept;
}

void trim()
{
    const auto start = std::chrono::steady_clock::now();
    malloc_trim(0);
    const auto end = std::chrono::steady_clock::now();
    std::lock_guard lock(recordLock());
    record() = {record().done + 1, start, end};
}

// No frame waits, nothing moves by itself and no finger is down: the main
// thread is not about to allocate for a frame.
bool mainLoopIdle()
{
    return !Display::shared().framePending() && !UIApplication::sharedApplication().isAnimating() &&
           !UIApplication::sharedApplication().isTouching();
}

void trimWhenIdle()
{
    if (!mainLoopIdle()) {
        dispatch::RunLoop::main()->performAfter(kRetry, trimWhenIdle, dispatch::ModeList::common());
        return;
    }
    // Cleared first: what is freed while it trims asks for the next one.
    trimWaiting() = false;
    dispatch::Queue::global(dispatch::QueuePriority::Background)->async(trim);
}

} // namespace

HeapTrimRecord heapTrimRecord()
{
    std::lock_guard lock(recordLock());
    return record();
}

void trimHeapSoon(double delay)
{
    if (trimWaiting().exchange(true))
        return;
    dispatch::RunLoop::main()->performAfter(delay, trimWhenIdle, dispatch::ModeList::common());
}

} // namespace tov::ui
