// Date texts in the system's fixed formats and small calendar questions, in
// the device's Gregorian calendar and local time zone.
#pragma once

#include "foundation/Date.h"
#include "foundation/DateFormat.h"

#include <optional>
#include <string>
#include <string_view>

namespace tov {

// The platform's preset date and time styles.
using DateFormatterStyle = fd::DateStyle;

enum class AgainstMidnight { No, Yes };

class NSDateHelper {
public:
    NSDateHelper() = delete;

    // "yyyy-MM-dd HH:mm:ss" (the server's form), the same for the local store,
    // "yyyy-MM-dd" and "HH:mm:ss".
    static std::string_view timestampFormatString() { return "yyyy-MM-dd HH:mm:ss"; }
    static std::string_view dbFormatString() { return timestampFormatString(); }
    static std::string_view dateFormatString() { return "yyyy-MM-dd"; }
    static std::string_view timeFormatString() { return "HH:mm:ss"; }

    // Nothing when the text does not match the format exactly.
    static std::optional<fd::Date> dateFromString(std::string_view text);
    static std::optional<fd::Date> dateFromString(std::string_view text, std::string_view format);

    static std::string stringWithFormat(fd::Date date, std::string_view format);
    static std::string string(fd::Date date);
    static std::string stringFromDate(fd::Date date);
    static std::string stringFromDate(fd::Date date, std::string_view format);
    static std::string stringWithDateStyle(fd::Date date, DateFormatterStyle dateStyle, DateFormatterStyle timeStyle);

    // Whole calendar days from the date to now.
    static int daysAgo(fd::Date date);
    // Seconds from the date's midnight to now, in whole days.
    static int daysAgoAgainstMidnight(fd::Date date);
    // "Today", "Yesterday" or "%d days ago", by the midnight rule.
    static std::string stringDaysAgo(fd::Date date);
    static std::string stringDaysAgoAgainstMidnight(fd::Date date, AgainstMidnight flag);
    // "h:mm a" today, the weekday name within the last week, "MMM d" this
    // year, "MMM d, yyyy" before; prefixed with "at " / "on " when asked.
    static std::string stringForDisplayFromDate(fd::Date date);
    static std::string stringForDisplayFromDate(fd::Date date, bool prefixed);

    // "星期日" for 1 ... "星期六" for 7; "星期一" for any other value.
    static std::string getWeekday(int weekday);
    // 1 Sunday ... 7 Saturday.
    static int weekday(fd::Date date);
    static fd::Date beginningOfWeek(fd::Date date);
    static fd::Date beginningOfDay(fd::Date date);
    // The same time on the week's Saturday.
    static fd::Date endOfWeek(fd::Date date);
    static fd::Date dateByAddingDays(fd::Date date, int days);

    // The component of the date, or of now when none is given.
    static int getDay(std::optional<fd::Date> date);
    static int getMonth(std::optional<fd::Date> date);
    static int getYear(std::optional<fd::Date> date);
    static int getHour(std::optional<fd::Date> date);
    static int getMinute(std::optional<fd::Date> date);
};

} // namespace tov
