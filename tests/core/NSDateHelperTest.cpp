// Date texts and calendar questions in a fixed zone (UTC+8, no daylight
// saving) at a fixed now: Wednesday 2014-03-05 10:00:00.
#include "core/time/NSDateHelper.h"
#include "FixedTime.h"
#include "core/text/NSStringTrim.h"
#include "core/time/NSDateTimeInterval.h"
#include "core/time/NSTimeUtil.h"

#include <gtest/gtest.h>

using namespace tov;
using fd::Date;

namespace {

// The tests compare date texts, day counts and calendar parts with values worked out by hand from
// one fixed moment. The fixture pins the zone and the current time, and the constants are seconds
// since 1970 placed around that moment, on either side of midnight, of the week and of the year.
// Moving kNow or the zone means recomputing them together. Later tests cover durations and the
// chat texts, which take plain numbers instead of dates.
constexpr double kNow = 1393984800;                 // 2014-03-05 10:00:00 +08:00
constexpr double kLateYesterday = 1393947000;       // 2014-03-04 23:30:00
// Ten hours, or 36000 seconds, before kNow. It separates today from yesterday.
constexpr double kMidnight = 1393948800;            // 2014-03-05 00:00:00
// Six days and one hour before kNow, but only 5.625 days before today's midnight.
constexpr double kSixDaysBefore = 1393462800;       // 2014-02-27 09:00:00
constexpr double kSevenDaysBefore = 1393376400;     // 2014-02-26 09:00:00
constexpr double kLastYear = 1388451600;            // 2013-12-31 09:00:00
constexpr double kSundayMidnight = 1393689600;      // 2014-03-02 00:00:00
constexpr double kSaturdaySameTime = 1394244000;    // 2014-03-08 10:00:00

class DateTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so zone and time are set before the test body
    // runs.
    tov::testing::FixedTime time_{"Asia/Shanghai", kNow};
};

TEST_F(DateTest, FixedFormats)
{
    EXPECT_EQ(NSDateHelper::timestampFormatString(), "yyyy-MM-dd HH:mm:ss");
    EXPECT_EQ(NSDateHelper::dbFormatString(), "yyyy-MM-dd HH:mm:ss");
    EXPECT_EQ(NSDateHelper::dateFormatString(), "yyyy-MM-dd");
    EXPECT_EQ(NSDateHelper::timeFormatString(), "HH:mm:ss");
    const Date now{kNow};
    EXPECT_EQ(NSDateHelper::string(now), "2014-03-05 10:00:00");
    EXPECT_EQ(NSDateHelper::stringFromDate(now), "2014-03-05 10:00:00");
    // Digits in a pattern are copied as they stand, so this pattern yields the start of the day
    // without any date arithmetic.
    EXPECT_EQ(NSDateHelper::stringFromDate(now, "yyyy-MM-dd 00:00:00"), "2014-03-05 00:00:00");
    // SSSS prints the fraction of the second in four digits, so 0.25 becomes 2500. A quarter is
    // exact in binary, which keeps rounding out of the result.
    EXPECT_EQ(NSDateHelper::stringWithFormat(Date{kNow + 0.25}, "yyyyMMddHHmmssSSSS"), "201403051000002500");
    EXPECT_EQ(NSDateHelper::dateFromString("2014-03-05 10:00:00"), now);
    // A pattern without a time gives midnight in the fixed zone.
    EXPECT_EQ(NSDateHelper::dateFromString("05/03/2014", "dd/MM/yyyy"), Date{kMidnight});
    // The default pattern includes the time, so a bare date fails to parse instead of being read
    // as midnight.
    EXPECT_FALSE(NSDateHelper::dateFromString("2014-03-05"));
    EXPECT_FALSE(NSDateHelper::dateFromString("not a date"));
}

TEST_F(DateTest, GetStringDateWithFormat)
{
    const std::pair<const char*, const char*> cases[] = {
        {"MM-dd HH:mm", "03-05 08:09"},
        {"yyyy-MM-dd HH:mm", "2014-03-05 08:09"},
        {"yyyy-MM-dd", "2014-03-05"},
    };
    // The format describes the output only. The input has to be a full timestamp, which is why the
    // bare date below gives nothing.
    for (auto [format, expected] : cases)
        EXPECT_EQ(NSStringTrim::getStringDateWithFormat("2014-03-05 08:09:10", format), expected);
    EXPECT_FALSE(NSStringTrim::getStringDateWithFormat("2014-03-05", "MM-dd HH:mm"));
    EXPECT_FALSE(NSStringTrim::getStringDateWithFormat("", "MM-dd HH:mm"));
}

TEST_F(DateTest, DaysAgo)
{
    struct Case {
        double date;
        // Despite the name, this is the number of complete 24-hour days between the date and now.
        int calendarDays;
        int againstMidnight;
        const char* text;
    };
    // The second count starts at today's midnight and takes a begun day as a whole one: 5.625 days
    // before midnight gives 6, and half an hour before it gives 1. The text follows this second
    // count by default.
    const Case cases[] = {
        {kNow - 60, 0, 0, "Today"},
        // 10.5 hours ago: no whole day yet, but before today's midnight.
        {kLateYesterday, 0, 1, "Yesterday"},
        {kSixDaysBefore, 6, 6, "6 days ago"},
        {kSevenDaysBefore, 7, 7, "7 days ago"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        EXPECT_EQ(NSDateHelper::daysAgo(Date{c.date}), c.calendarDays);
        EXPECT_EQ(NSDateHelper::daysAgoAgainstMidnight(Date{c.date}), c.againstMidnight);
        EXPECT_EQ(NSDateHelper::stringDaysAgo(Date{c.date}), c.text);
    }
    // With the midnight rule off, the 10.5 hours since late yesterday are less than one day, so
    // the text becomes "Today".
    EXPECT_EQ(NSDateHelper::stringDaysAgoAgainstMidnight(Date{kLateYesterday}, AgainstMidnight::No), "Today");
}

TEST_F(DateTest, StringForDisplay)
{
    struct Case {
        double date;
        const char* plain;
        const char* prefixed;
    };
    // The text gets coarser with age: a time from midnight on, then a weekday, then month and day,
    // and the year only when it differs from now's. Seven days back is again a Wednesday, so a
    // weekday name there could be mistaken for today. The prefix is "at" before a time and "on"
    // otherwise.
    const Case cases[] = {
        {kNow - 3600, "9:00 AM", "at 9:00 AM"},
        {kMidnight, "12:00 AM", "at 12:00 AM"},
        {kLateYesterday, "Tuesday", "on Tuesday"},
        {kSixDaysBefore, "Thursday", "on Thursday"},
        {kSevenDaysBefore, "Feb 26", "on Feb 26"},
        {kLastYear, "Dec 31, 2013", "on Dec 31, 2013"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NSDateHelper::stringForDisplayFromDate(Date{c.date}), c.plain);
        EXPECT_EQ(NSDateHelper::stringForDisplayFromDate(Date{c.date}, true), c.prefixed);
    }
}

TEST_F(DateTest, StyledText)
{
    const Date now{kNow};
    EXPECT_EQ(NSDateHelper::stringWithDateStyle(now, DateFormatterStyle::Medium, DateFormatterStyle::None),
              "Mar 5, 2014");
    // A style of None leaves out that part of the text, so None for both leaves an empty string.
    EXPECT_EQ(NSDateHelper::stringWithDateStyle(now, DateFormatterStyle::None, DateFormatterStyle::Short), "10:00 AM");
    EXPECT_EQ(NSDateHelper::stringWithDateStyle(now, DateFormatterStyle::None, DateFormatterStyle::None), "");
}

TEST_F(DateTest, WeekdaysAndWeeks)
{
    // Numbers 1 to 7 run from Sunday to Saturday, the same numbering in which weekday returns 4
    // for a Wednesday. The values just outside, 0 and 8, give Monday's name.
    const char* names[] = {"星期一", "星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六", "星期一"};
    for (int i = 0; i <= 8; ++i)
        EXPECT_EQ(NSDateHelper::getWeekday(i), names[i]) << i;

    const Date now{kNow};
    EXPECT_EQ(NSDateHelper::weekday(now), 4);
    EXPECT_EQ(NSDateHelper::beginningOfWeek(now), Date{kSundayMidnight});
    EXPECT_EQ(NSDateHelper::beginningOfDay(now), Date{kMidnight});
    // Unlike beginningOfWeek, which goes back to midnight, endOfWeek keeps the time of day and so
    // gives Saturday at 10:00.
    EXPECT_EQ(NSDateHelper::endOfWeek(now), Date{kSaturdaySameTime});
    EXPECT_EQ(NSDateHelper::dateByAddingDays(now, 3), Date{kSaturdaySameTime});
    // Multiplying by 86400 matches calendar days here only because the zone has no daylight saving
    // change.
    EXPECT_EQ(NSDateHelper::dateByAddingDays(now, -7), Date{kNow - 7 * 86400});
}

TEST_F(DateTest, Components)
{
    // Year, month, day and hour all differ from those of kNow, so a getter that read the current
    // time instead would fail.
    const Date date{kLastYear};
    EXPECT_EQ(NSDateHelper::getYear(date), 2013);
    EXPECT_EQ(NSDateHelper::getMonth(date), 12);
    EXPECT_EQ(NSDateHelper::getDay(date), 31);
    EXPECT_EQ(NSDateHelper::getHour(date), 9);
    // 125 seconds after 10:00:00 is 10:02:05.
    EXPECT_EQ(NSDateHelper::getMinute(Date{kNow + 125}), 2);
    EXPECT_EQ(NSDateHelper::getDay(std::nullopt), 5) << "no date means now";
    EXPECT_EQ(NSDateHelper::getHour(std::nullopt), 10);
}

TEST_F(DateTest, DurationTexts)
{
    // The hour appears only from 3600 seconds on, and the leading unit is not padded: 3725 is one
    // hour, two minutes and five seconds, written 1:02:05.
    const std::pair<double, const char*> cases[] = {
        {0, "0:00"}, {59, "0:59"}, {60, "1:00"}, {125, "2:05"}, {3599, "59:59"}, {3725, "1:02:05"}, {36000, "10:00:00"},
    };
    for (auto [seconds, expected] : cases)
        EXPECT_EQ(NSDateTimeInterval::timeDescriptionOfTimeInterval(seconds), expected) << seconds;
    // 400 days make one year with 34 or 35 days left over, which go to month and day; 3725 seconds
    // give the 1, 2 and 5 checked below.
    const DateComponents c = NSDateTimeInterval::componetsWithTimeInterval(400 * 86400.0 + 3725);
    EXPECT_EQ(c.year, 1);
    EXPECT_EQ(c.hour, 1);
    EXPECT_EQ(c.minute, 2);
    EXPECT_EQ(c.second, 5);
}

TEST_F(DateTest, ChatTimeTexts)
{
    EXPECT_EQ(NSTimeUtil::getNowTime(), "1393984800.000000");
    // This moment is 00:53 on 14 May in the fixed zone but still 13 May in UTC, so the day also
    // shows that the local zone is used.
    EXPECT_EQ(NSTimeUtil::getMDStr(1400000000), "5月14日");
    EXPECT_EQ(NSTimeUtil::getMDStr(1400000000000), "5月14日");
    EXPECT_EQ(NSTimeUtil::getYMStr(1400000000000), "2014年5月");
    // 1001000000000 is the smallest value read as milliseconds, so it gives the same day as a
    // thousandth of it read as seconds.
    EXPECT_EQ(NSTimeUtil::getMDStr(1001000000000), NSTimeUtil::getMDStr(1001000000)) << "milliseconds from here on";
    // Just below the threshold the value is seconds: some 31,700 years on.
    EXPECT_EQ(NSTimeUtil::getYMStr(1000999999999).find("2001"), std::string::npos);
    // std::stoi stops at the first character that is not a digit, so it reads just the year in
    // front of 年.
    EXPECT_GT(std::stoi(NSTimeUtil::getYMStr(1000999999999)), 30000);
}

} // namespace
