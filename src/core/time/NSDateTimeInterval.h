// Durations as clock texts ("2:05", "1:02:05") for the video picker.
#pragma once

#include "core/time/LocalCalendar.h"

#include <string>

namespace tov {

class NSDateTimeInterval {
public:
    NSDateTimeInterval() = delete;

    // Minutes and seconds, or from one hour on hours, minutes and seconds;
    // whole days are not shown.
    static std::string timeDescriptionOfTimeInterval(double seconds);
    // Year to second between now and now plus the interval.
    static DateComponents componetsWithTimeInterval(double seconds);
};

} // namespace tov
