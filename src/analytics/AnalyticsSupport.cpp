// Time stamps and the debug switch of the analytics client.
#include "analytics/AnalyticsSupport.h"

#include "foundation/Date.h"

#include <atomic>
#include <cmath>
#include <limits>

namespace tov {

namespace {

// Rounds the program clock to whole milliseconds, turns spans into integers without overflow, and
// holds one process-wide debug flag, relaxed because no other data is published through it.
std::atomic<bool> gDebug{false};

} // namespace

double analyticsNowMillis()
{
    return std::round(fd::Date::now().secondsSince1970 * 1000.0);
}

long wholeMillis(double millis)
{
    if (!std::isfinite(millis))
        return 0;
    constexpr double kLow = static_cast<double>(std::numeric_limits<long>::min());
    // Where long has 64 bits, its maximum rounds up to 2^63 as a double, so reaching kHigh must
    // already clamp: casting 2^63 to long is undefined.
    constexpr double kHigh = static_cast<double>(std::numeric_limits<long>::max());
    if (millis <= kLow)
        return std::numeric_limits<long>::min();
    if (millis >= kHigh)
        return std::numeric_limits<long>::max();
    return static_cast<long>(millis);
}

bool analyticsDebugEnabled()
{
    return gDebug.load(std::memory_order_relaxed);
}

void setAnalyticsDebugEnabled(bool enabled)
{
    gDebug.store(enabled, std::memory_order_relaxed);
}

} // namespace tov
