// Calendar fields over ICU's calendar, opened per call in the formatters' local zone.
#include "core/time/LocalCalendar.h"

#include "foundation/DateFormat.h"
#include "foundation/Text.h"

#include <unicode/ucal.h>

#include <memory>

namespace tov {

namespace {

constexpr const char* kLocale = "en_US_POSIX@calendar=gregorian";

struct CalendarClose {
    void operator()(UCalendar* c) const { ucal_close(c); }
};
using Calendar = std::unique_ptr<UCalendar, CalendarClose>;

std::string localZone()
{
    auto formatter = fd::DateFormatter::shared("yyyy");
    return formatter ? formatter.value()->timeZone() : std::string(fd::kUtcTimeZone);
}

// A Gregorian calendar set to the date, weeks starting on Sunday.
Calendar open(fd::Date date)
{
    const std::u16string zone = fd::text::toUtf16(localZone());
    UErrorCode status = U_ZERO_ERROR;
    Calendar cal(ucal_open(zone.data(), static_cast<int32_t>(zone.size()), kLocale, UCAL_GREGORIAN, &status));
    if (U_FAILURE(status))
        return nullptr;
    ucal_setAttribute(cal.get(), UCAL_FIRST_DAY_OF_WEEK, UCAL_SUNDAY);
    ucal_setMillis(cal.get(), date.secondsSince1970 * 1000.0, &status);
    return U_SUCCESS(status) ? std::move(cal) : nullptr;
}

int field(UCalendar* cal, UCalendarDateFields f)
{
    UErrorCode status = U_ZERO_ERROR;
    const int32_t v = ucal_get(cal, f, &status);
    return U_SUCCESS(status) ? v : 0;
}

fd::Date dateOf(UCalendar* cal)
{
    UErrorCode status = U_ZERO_ERROR;
    return fd::Date{ucal_getMillis(cal, &status) / 1000.0};
}

// Moves the calendar towards the target by whole units of the field; the count moved.
int fieldDifference(UCalendar* cal, fd::Date target, UCalendarDateFields f)
{
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucal_getFieldDifference(cal, target.secondsSince1970 * 1000.0, f, &status);
    return U_SUCCESS(status) ? n : 0;
}

} // namespace

DateComponents LocalCalendar::components(fd::Date date)
{
    Calendar cal = open(date);
    if (!cal)
        return {};
    DateComponents c;
    c.year = field(cal.get(), UCAL_YEAR);
    c.month = field(cal.get(), UCAL_MONTH) + 1;
    c.day = field(cal.get(), UCAL_DATE);
    c.hour = field(cal.get(), UCAL_HOUR_OF_DAY);
    c.minute = field(cal.get(), UCAL_MINUTE);
    c.second = field(cal.get(), UCAL_SECOND);
    c.weekday = field(cal.get(), UCAL_DAY_OF_WEEK);
    return c;
}

DateComponents LocalCalendar::difference(fd::Date from, fd::Date to)
{
    Calendar cal = open(from);
    if (!cal)
        return {};
    auto step = [&](UCalendarDateFields f) { return fieldDifference(cal.get(), to, f); };
    DateComponents c;
    c.year = step(UCAL_YEAR);
    c.month = step(UCAL_MONTH);
    c.day = step(UCAL_DATE);
    c.hour = step(UCAL_HOUR_OF_DAY);
    c.minute = step(UCAL_MINUTE);
    c.second = step(UCAL_SECOND);
    return c;
}

int LocalCalendar::wholeDays(fd::Date from, fd::Date to)
{
    Calendar cal = open(from);
    return cal ? fieldDifference(cal.get(), to, UCAL_DATE) : 0;
}

fd::Date LocalCalendar::startOfDay(fd::Date date)
{
    Calendar cal = open(date);
    if (!cal)
        return date;
    ucal_set(cal.get(), UCAL_HOUR_OF_DAY, 0);
    ucal_set(cal.get(), UCAL_MINUTE, 0);
    ucal_set(cal.get(), UCAL_SECOND, 0);
    ucal_set(cal.get(), UCAL_MILLISECOND, 0);
    return dateOf(cal.get());
}

fd::Date LocalCalendar::addingDays(fd::Date date, int days)
{
    Calendar cal = open(date);
    if (!cal)
        return date;
    UErrorCode status = U_ZERO_ERROR;
    ucal_add(cal.get(), UCAL_DATE, days, &status);
    return U_SUCCESS(status) ? dateOf(cal.get()) : date;
}

} // namespace tov
