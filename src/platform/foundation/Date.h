// A point in time: seconds since 1970-01-01 00:00:00 UTC, as a double.
#pragma once

#include <compare>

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

// The wall clock behind Date::now(). Tests and the dispatch layer's virtual
// clock replace it; nullptr restores the system clock.
using WallClockFn = double (*)();
void setWallClock(WallClockFn fn);

} // namespace tov::fd
