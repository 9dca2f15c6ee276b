// The wall clock behind Date::now().
#include "foundation/Date.h"

#include <atomic>
#include <chrono>

namespace tov::fd {

namespace {

// Supplies the current time through a replaceable function, falling back to the system clock when
// none is set, and converts calendar dates to day numbers.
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

std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, which puts the leap day last. For 1970-01-01 y becomes 1969,
    // era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void setWallClock(WallClockFn fn)
{
    gClock.store(fn, std::memory_order_release);
}

} // namespace tov::fd
