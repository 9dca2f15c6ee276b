// Program-clock times in the dispatch tests are whole nanoseconds, so that
// they compare exactly: 2.5_s is 2.5 seconds in nanoseconds.
#pragma once

#include "dispatch/Clock.h"

namespace tov::dispatch::testing {

inline Nanos operator""_s(long double seconds)
{
    return toNanos(static_cast<double>(seconds));
}

inline Nanos operator""_s(unsigned long long seconds)
{
    return static_cast<Nanos>(seconds) * kNanosPerSecond;
}

} // namespace tov::dispatch::testing
