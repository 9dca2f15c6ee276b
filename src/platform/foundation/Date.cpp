// The wall clock behind Date::now().
#include "foundation/Date.h"

#include <atomic>
#include <chrono>

namespace tov::fd {

namespace {

std::atomic<WallClockFn> gClock{nullptr};

double systemSeconds()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

} // namespace

Date Date::now()
{
    WallClockFn fn = gClock.load(std::memory_order_acquire);
    return Date{fn ? fn() : systemSeconds()};
}

void setWallClock(WallClockFn fn)
{
    gClock.store(fn, std::memory_order_release);
}

} // namespace tov::fd
