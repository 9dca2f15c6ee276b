// Calendar arithmetic in the device's Gregorian calendar and local time zone
// (the zone the date formatters use), weeks starting on Sunday.
#pragma once

#include "foundation/Date.h"
#include "foundation/DateFormat.h"

namespace tov {

using DateComponents = fd::CalendarFields;

class LocalCalendar {
public:
    LocalCalendar() = delete;

    static DateComponents components(fd::Date date);
    // Year to second elapsed from `from` to `to`, each the largest whole count
    // (negative when `to` is earlier).
    static DateComponents difference(fd::Date from, fd::Date to);
    // Calendar days elapsed from `from` to `to`, counted in days alone.
    static int wholeDays(fd::Date from, fd::Date to);
    // Midnight of the date's day.
    static fd::Date startOfDay(fd::Date date);
    // The same wall time `days` calendar days later (earlier when negative).
    static fd::Date addingDays(fd::Date date, int days);
};

} // namespace tov
