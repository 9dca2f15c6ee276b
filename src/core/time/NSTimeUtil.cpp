// Chat time texts in the local calendar.
#include "core/time/NSTimeUtil.h"

#include "core/time/LocalCalendar.h"

#include <cstdio>

namespace tov {

namespace {

DateComponents componentsOf(std::int64_t time)
{
    constexpr std::int64_t kMillisecondsFrom = 1001000000000;
    // 1500000000000 reaches the limit and becomes 1500000000, while 1500000000 is below it and
    // stays as it is. The integer division drops the milliseconds, which no text here shows.
    const std::int64_t seconds = time >= kMillisecondsFrom ? time / 1000 : time;
    return LocalCalendar::components(fd::Date{static_cast<double>(seconds)});
}

} // namespace

std::string NSTimeUtil::getNowTime()
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", fd::Date::now().secondsSince1970);
    return text;
}

std::string NSTimeUtil::getMDStr(std::int64_t time)
{
    const DateComponents c = componentsOf(time);
    // The numbers are not padded: the fifth of March gives "3月5日".
    return std::to_string(c.month) + "月" + std::to_string(c.day) + "日";
}

std::string NSTimeUtil::getYMStr(std::int64_t time)
{
    const DateComponents c = componentsOf(time);
    return std::to_string(c.year) + "年" + std::to_string(c.month) + "月";
}

} // namespace tov
