// The program clock and its virtual stand-in for tests.
#include "dispatch/Clock.h"

#include "dispatch/Diagnostics.h"
#include "dispatch/Waiting.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>

namespace tov::dispatch {

namespace {

std::atomic<bool> gVirtual{false};
std::atomic<Nanos> gVirtualNow{0};
// Virtual wall time minus virtual monotonic time.
std::atomic<Nanos> gVirtualWallOffset{0};

Nanos nanosOf(const timespec& ts)
{
    return static_cast<Nanos>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

Nanos realWallNanos()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return nanosOf(ts);
}

double virtualWall()
{
    return toSeconds(gVirtualNow.load() + gVirtualWallOffset.load());
}

void setVirtualNow(Nanos t)
{
    gVirtualNow.store(t);
}

} // namespace

Nanos toNanos(double seconds)
{
    // Beyond about 292 years int64 nanoseconds run out.
    constexpr double kRange = 9.2e9;
    if (std::isnan(seconds) || seconds >= kRange)
        return kForeverNanos;
    if (seconds <= -kRange)
        return -kForeverNanos;
    // The whole seconds and the fraction apart, so that a large time is not
    // rounded through one product.
    double whole = std::floor(seconds);
    Nanos n = static_cast<Nanos>(whole) * kNanosPerSecond + std::llround((seconds - whole) * 1e9);
    // Then the first nanosecond that reads as `seconds` or later: a deadline
    // later than now in seconds is later in nanoseconds too, and one that has
    // come in nanoseconds has come in seconds.
    while (toSeconds(n) < seconds)
        ++n;
    while (toSeconds(n - 1) >= seconds)
        --n;
    return n;
}

double toSeconds(Nanos nanos)
{
    if (nanos >= kForeverNanos)
        return kForever;
    if (nanos <= -kForeverNanos)
        return -kForever;
    Nanos whole = nanos / kNanosPerSecond;
    Nanos rest = nanos % kNanosPerSecond;
    return static_cast<double>(whole) + static_cast<double>(rest) / 1e9;
}

Nanos addNanos(Nanos time, Nanos span)
{
    Nanos sum;
    if (__builtin_add_overflow(time, span, &sum))
        return span > 0 ? kForeverNanos : -kForeverNanos;
    return std::clamp(sum, -kForeverNanos, kForeverNanos);
}

namespace detail {

Nanos realMonotonicNanos()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return nanosOf(ts);
}

} // namespace detail

double Clock::now()
{
    return toSeconds(nowNanos());
}

Nanos Clock::nowNanos()
{
    if (gVirtual.load(std::memory_order_acquire))
        return gVirtualNow.load(std::memory_order_acquire);
    return detail::realMonotonicNanos();
}

fd::Date Clock::wallNow()
{
    if (gVirtual.load(std::memory_order_acquire))
        return fd::Date{virtualWall()};
    return fd::Date{toSeconds(realWallNanos())};
}

bool Clock::isVirtual()
{
    return gVirtual.load(std::memory_order_acquire);
}

double Clock::deadlineAfter(double seconds)
{
    return toSeconds(deadlineNanosAfter(seconds));
}

Nanos Clock::deadlineNanosAfter(double seconds)
{
    Nanos span = toNanos(seconds);
    if (span == kForeverNanos)
        return kForeverNanos;
    return addNanos(nowNanos(), span);
}

double Clock::monotonicFromWall(fd::Date date)
{
    return toSeconds(monotonicNanosFromWall(date));
}

// The distance is taken between the two wall dates as double: one read from
// Date::now() and moved by whole seconds is then exactly those seconds away.
Nanos Clock::monotonicNanosFromWall(fd::Date date)
{
    return addNanos(nowNanos(), toNanos(date.timeIntervalSince(wallNow())));
}

fd::Date Clock::wallFromMonotonic(double time)
{
    return wallFromMonotonicNanos(toNanos(time));
}

fd::Date Clock::wallFromMonotonicNanos(Nanos time)
{
    return wallNow().addingSeconds(toSeconds(addNanos(time, -nowNanos())));
}

VirtualClock::VirtualClock() : VirtualClock(fd::Date{toSeconds(realWallNanos())}) {}

VirtualClock::VirtualClock(fd::Date wallStart)
{
    if (gVirtual.load()) {
        reportProgrammingError("a second VirtualClock was installed while one is active");
        return;
    }
    Nanos start = detail::realMonotonicNanos();
    gVirtualWallOffset.store(toNanos(wallStart.secondsSince1970) - start);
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
    return toSeconds(gVirtualNow.load());
}

void VirtualClock::advance(double seconds)
{
    Nanos target = addNanos(gVirtualNow.load(), seconds > 0 ? toNanos(seconds) : 0);
    drain();
    for (;;) {
        Nanos next = detail::earliestDeadlineAfter(gVirtualNow.load());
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
