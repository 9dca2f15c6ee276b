// A point in time: seconds since 1970-01-01 00:00:00 UTC, as a double.
#pragma once

#include <compare>
#include <cstdint>

namespace tov::fd {

struct Date {
    double secondsSince1970 = 0;

    static Date fromSeconds(double s) { return Date{s}; }
    // Reads the program clock's wall time (the dispatch layer's clock when installed).
    static Date now();

    double timeIntervalSince(Date other) const { return secondsSince1970 - other.secondsSince1970; }
    Date addingSeconds(double s) const { return Date{secondsSince1970 + s}; }

    auto operator<=>(const Date&) const = default;
};

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12, day 1-31).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day);

// The wall clock behind Date::now(). Tests and the dispatch layer's virtual
// clock replace it; nullptr restores the system clock.
using WallClockFn = double (*)();
void setWallClock(WallClockFn fn);

} // namespace tov::fd
