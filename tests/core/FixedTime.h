// A fixed local time zone and wall clock for one test, restored afterwards.
#pragma once

#include "foundation/Date.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tov::testing {

// Sets TZ and the wall clock for as long as the object lives. The time is static because the clock
// lambda captures nothing, so instances alive together would share it.
class FixedTime {
public:
    FixedTime(const char* zone, double now)
    {
        // Copied before setenv, which may invalidate the pointer; an unset TZ stays nullopt and is
        // unset again afterwards.
        if (const char* tz = std::getenv("TZ"))
            previousZone_ = tz;
        setenv("TZ", zone, 1);
        tzset();
        now_ = now;
        fd::setWallClock([] { return now_; });
    }
    ~FixedTime()
    {
        fd::setWallClock(nullptr);
        if (previousZone_)
            setenv("TZ", previousZone_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    FixedTime(const FixedTime&) = delete;
    FixedTime& operator=(const FixedTime&) = delete;

    static void setNow(double now) { now_ = now; }

private:
    static inline double now_ = 0;
    std::optional<std::string> previousZone_;
};

} // namespace tov::testing
