// The program clock and its virtual stand-in for tests.
#include "dispatch/Clock.h"

#include "dispatch/Diagnostics.h"
#include "dispatch/Waiting.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace tov::dispatch {

namespace {

std::atomic<bool> gVirtual{false};
std::atomic<double> gVirtualNow{0};
// Virtual wall time minus virtual monotonic time.
std::atomic<double> gVirtualWallOffset{0};

double realWallNow()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double virtualWall()
{
    return gVirtualNow.load() + gVirtualWallOffset.load();
}

void setVirtualNow(double t)
{
    gVirtualNow.store(t);
}

} // namespace

namespace detail {

double realMonotonicNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

} // namespace detail

double Clock::now()
{
    if (gVirtual.load(std::memory_order_acquire))
        return gVirtualNow.load(std::memory_order_acquire);
    return detail::realMonotonicNow();
}

fd::Date Clock::wallNow()
{
    if (gVirtual.load(std::memory_order_acquire))
        return fd::Date{virtualWall()};
    return fd::Date{realWallNow()};
}

bool Clock::isVirtual()
{
    return gVirtual.load(std::memory_order_acquire);
}

double Clock::deadlineAfter(double seconds)
{
    if (seconds >= kForever)
        return kForever;
    return now() + seconds;
}

double Clock::monotonicFromWall(fd::Date date)
{
    return now() + date.timeIntervalSince(wallNow());
}

fd::Date Clock::wallFromMonotonic(double time)
{
    return wallNow().addingSeconds(time - now());
}

VirtualClock::VirtualClock() : VirtualClock(fd::Date{realWallNow()}) {}

VirtualClock::VirtualClock(fd::Date wallStart)
{
    if (gVirtual.load()) {
        reportProgrammingError("a second VirtualClock was installed while one is active");
        return;
    }
    double start = detail::realMonotonicNow();
    gVirtualWallOffset.store(wallStart.secondsSince1970 - start);
    setVirtualNow(start);
    gVirtual.store(true, std::memory_order_release);
    fd::setWallClock(&virtualWall);
    detail::wakeAll();
}

VirtualClock::~VirtualClock()
{
    gVirtual.store(false, std::memory_order_release);
    fd::setWallClock(nullptr);
    detail::wakeAll();
}

double VirtualClock::now() const
{
    return gVirtualNow.load();
}

void VirtualClock::advance(double seconds)
{
    double target = gVirtualNow.load() + (seconds > 0 ? seconds : 0);
    drain();
    for (;;) {
        double next = detail::earliestDeadlineAfter(gVirtualNow.load());
        if (next > target)
            break;
        setVirtualNow(next);
        detail::wakeDue(next);
        drain();
    }
    setVirtualNow(target);
    detail::wakeDue(target);
    drain();
}

} // namespace tov::dispatch
