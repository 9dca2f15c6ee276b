// Duration texts from calendar components.
#include "core/time/NSDateTimeInterval.h"

#include <cmath>
#include <cstdio>

namespace tov {

DateComponents NSDateTimeInterval::componetsWithTimeInterval(double seconds)
{
    const fd::Date now = fd::Date::now();
    // Months and days vary in length, so the interval is laid out from now; the same number of
    // seconds may split differently on another day.
    return LocalCalendar::difference(now, now.addingSeconds(seconds));
}

std::string NSDateTimeInterval::timeDescriptionOfTimeInterval(double seconds)
{
    const DateComponents c = componetsWithTimeInterval(seconds);
    const long hours = c.hour;
    const long minutes = c.minute;
    // Taken from the original seconds, so that a fraction is rounded rather than cut off. For 3725
    // seconds, 1 hour and 2 minutes leave 5, giving "1:02:05".
    const long rest = std::lround(seconds - 3600.0 * hours - 60.0 * minutes);
    char text[64];
    if (hours == 0)
        std::snprintf(text, sizeof text, "%ld:%02ld", minutes, rest);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", hours, minutes, rest);
    return text;
}

} // namespace tov
