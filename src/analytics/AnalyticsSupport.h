// What the analytics classes share: their time stamps and their debug lines.
#pragma once

#include "foundation/Log.h"

namespace tov {

// Milliseconds since 1970 on the program clock: seconds x 1000.0, rounded to
// a whole number and held as a double.
double analyticsNowMillis();
// A span of milliseconds truncated to a whole number (0 when it is not finite,
// the nearest end when it is out of range).
long wholeMillis(double millis);

// The debug switch of the analytics client (MobileAnalytics' enableDebugOn);
// any thread may read it.
bool analyticsDebugEnabled();
void setAnalyticsDebugEnabled(bool enabled);

} // namespace tov

// A line for the platform log (printf-style), written only while the debug switch is on.
#define TOV_ANALYTICS_DEBUG(...)                                                                                   \
    do {                                                                                                           \
        if (::tov::analyticsDebugEnabled())                                                                        \
            ::tov::fd::log(__VA_ARGS__);                                                                           \
    } while (0)
