// Calendar fields over the date formatters' calendar.
#include "core/time/LocalCalendar.h"

namespace tov {

DateComponents LocalCalendar::components(fd::Date date)
{
    return fd::calendar::fields(date);
}

DateComponents LocalCalendar::difference(fd::Date from, fd::Date to)
{
    return fd::calendar::difference(from, to);
}

int LocalCalendar::wholeDays(fd::Date from, fd::Date to)
{
    // Unlike the day field of difference(), this does not split off months: 1 January to 10
    // February at the same hour is 40 days here, but one month and 9 days there.
    return fd::calendar::wholeDays(from, to);
}

fd::Date LocalCalendar::startOfDay(fd::Date date)
{
    return fd::calendar::startOfDay(date);
}

fd::Date LocalCalendar::addingDays(fd::Date date, int days)
{
    return fd::calendar::addingDays(date, days);
}

} // namespace tov
