// Date texts over the foundation's fixed-pattern formatters; calendar fields over LocalCalendar.
#include "core/time/NSDateHelper.h"

#include "core/time/LocalCalendar.h"
#include "foundation/DateFormat.h"
#include "foundation/Text.h"

#include <cmath>

namespace tov {

namespace {

// The member pointer picks the field, so the five getters below share one path and one default.
int componentOf(std::optional<fd::Date> date, int DateComponents::*member)
{
    return LocalCalendar::components(date.value_or(fd::Date::now())).*member;
}

} // namespace

std::optional<fd::Date> NSDateHelper::dateFromString(std::string_view text)
{
    return dateFromString(text, timestampFormatString());
}

std::optional<fd::Date> NSDateHelper::dateFromString(std::string_view text, std::string_view format)
{
    return fd::parseDate(text, format);
}

std::string NSDateHelper::stringWithFormat(fd::Date date, std::string_view format)
{
    return fd::formatDate(date, format);
}

std::string NSDateHelper::string(fd::Date date)
{
    return stringWithFormat(date, timestampFormatString());
}

std::string NSDateHelper::stringFromDate(fd::Date date)
{
    return string(date);
}

std::string NSDateHelper::stringFromDate(fd::Date date, std::string_view format)
{
    return stringWithFormat(date, format);
}

std::string NSDateHelper::stringWithDateStyle(fd::Date date, DateFormatterStyle dateStyle,
                                              DateFormatterStyle timeStyle)
{
    const std::string pattern = fd::stylePattern(dateStyle, timeStyle);
    // A style pair without a pattern gives an empty text and never reaches the formatter.
    return pattern.empty() ? std::string() : stringWithFormat(date, pattern);
}

int NSDateHelper::daysAgo(fd::Date date)
{
    // The date is the start and now the end, so past dates count as positive.
    return LocalCalendar::wholeDays(date, fd::Date::now());
}

int NSDateHelper::daysAgoAgainstMidnight(fd::Date date)
{
    // Writing the date as "yyyy-MM-dd" and parsing it back drops the time of day, which leaves the
    // midnight that began its day.
    const auto midnight = dateFromString(stringWithFormat(date, dateFormatString()), dateFormatString());
    if (!midnight)
        return 0;
    // Counts from that midnight in days of 86400 seconds and drops the fraction. For a date at
    // 23:00 yesterday and now at 01:00, 25 hours have passed since its midnight, which gives 1.
    return static_cast<int>(std::trunc(fd::Date::now().timeIntervalSince(*midnight) / 86400));
}

std::string NSDateHelper::stringDaysAgo(fd::Date date)
{
    return stringDaysAgoAgainstMidnight(date, AgainstMidnight::Yes);
}

std::string NSDateHelper::stringDaysAgoAgainstMidnight(fd::Date date, AgainstMidnight flag)
{
    // The flag only chooses how days are counted; the wording below is the same for both.
    const int days = flag == AgainstMidnight::Yes ? daysAgoAgainstMidnight(date) : daysAgo(date);
    if (days == 0)
        return "Today";
    if (days == 1)
        return "Yesterday";
    return std::to_string(days) + " days ago";
}

std::string NSDateHelper::stringForDisplayFromDate(fd::Date date)
{
    return stringForDisplayFromDate(date, false);
}

std::string NSDateHelper::stringForDisplayFromDate(fd::Date date, bool prefixed)
{
    // Read once, so that the day and year tests below agree even if midnight passes during the
    // call.
    const fd::Date now = fd::Date::now();
    const fd::Date today = LocalCalendar::startOfDay(now);
    if (date >= today)
        return stringWithFormat(date, prefixed ? "'at' h:mm a" : "h:mm a");
    // The single quotes mark literal text in a date pattern; without them the letters would be
    // taken as pattern fields.
    const std::string on = prefixed ? "'on' " : "";
    // The six days before today: their weekday names are all different from today's.
    if (date >= LocalCalendar::addingDays(today, -6))
        return stringWithFormat(date, on + "EEEE");
    // Compares calendar years, not a span of twelve months: on 10 January, a date of 30 December
    // already shows its year.
    if (LocalCalendar::components(date).year == LocalCalendar::components(now).year)
        return stringWithFormat(date, on + "MMM d");
    return stringWithFormat(date, on + "MMM d, yyyy");
}

std::string NSDateHelper::getWeekday(int weekday)
{
    static constexpr const char* kNames[] = {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"};
    // Must come before the lookup: 0 would index before the array and 8 past its end.
    if (weekday < 1 || weekday > 7)
        return kNames[1];
    return kNames[weekday - 1];
}

int NSDateHelper::weekday(fd::Date date)
{
    return LocalCalendar::components(date).weekday;
}

fd::Date NSDateHelper::beginningOfWeek(fd::Date date)
{
    // Weekdays count from Sunday as 1, so a Wednesday (4) moves back 3 days and a Sunday stays.
    // The time is cut off after the move, which gives Sunday's midnight.
    return LocalCalendar::startOfDay(LocalCalendar::addingDays(date, 1 - weekday(date)));
}

fd::Date NSDateHelper::beginningOfDay(fd::Date date)
{
    return LocalCalendar::startOfDay(date);
}

fd::Date NSDateHelper::endOfWeek(fd::Date date)
{
    // A Wednesday (4) moves on 3 days and a Saturday (7) stays. The time of day is kept, so as an
    // upper limit the result leaves out the later hours of that Saturday.
    return LocalCalendar::addingDays(date, 7 - weekday(date));
}

fd::Date NSDateHelper::dateByAddingDays(fd::Date date, int days)
{
    return LocalCalendar::addingDays(date, days);
}

int NSDateHelper::getDay(std::optional<fd::Date> date)
{
    return componentOf(date, &DateComponents::day);
}

int NSDateHelper::getMonth(std::optional<fd::Date> date)
{
    return componentOf(date, &DateComponents::month);
}

int NSDateHelper::getYear(std::optional<fd::Date> date)
{
    return componentOf(date, &DateComponents::year);
}

int NSDateHelper::getHour(std::optional<fd::Date> date)
{
    // Without a date, each call reads the clock anew, so an hour and a minute fetched in turn may
    // come from different moments. Pass one date to both when they must match.
    return componentOf(date, &DateComponents::hour);
}

int NSDateHelper::getMinute(std::optional<fd::Date> date)
{
    return componentOf(date, &DateComponents::minute);
}

} // namespace tov
