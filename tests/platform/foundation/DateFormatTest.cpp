// Fixed-pattern date texts: every pattern the program uses, in the local zone
// (set through TZ) and in UTC; strict parsing; the shared formatter cache.
#include "foundation/DateFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace tov::fd;

namespace {

// 2024-02-29 12:34:56.789 UTC, 20:34:56.789 in Shanghai (UTC+8, no DST).
constexpr double kLeapNoon = 1709210096.789;

// Runs each test with TZ set to Asia/Shanghai and restores the former setting afterwards, so
// results do not depend on the machine's zone. Calls that name no zone rely on this; tests that
// change TZ themselves are cleaned up by the same TearDown().
class DateFormatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Copied into a string, because setenv() may invalidate the pointer that getenv()
        // returned.
        if (const char* tz = std::getenv("TZ"))
            savedTz_ = tz;
        setenv("TZ", "Asia/Shanghai", 1);
    }
    void TearDown() override
    {
        if (savedTz_)
            setenv("TZ", savedTz_->c_str(), 1);
        else
            unsetenv("TZ");
    }

private:
    // Empty when TZ was not set at all, which has to be restored with unsetenv() and is not the
    // same as an empty TZ.
    std::optional<std::string> savedTz_;
};

} // namespace

TEST_F(DateFormatTest, EveryPatternFormatsAndParsesInLocalZoneAndUtc)
{
    // Parsed values: fields a pattern lacks come from 2000-01-01 00:00:00.
    struct Case {
        const char* pattern;
        const char* localText;
        const char* utcText;
        // Differs from utcParsed only where both texts are the same: midnight of 2024-02-29 comes
        // 28800 seconds earlier in Shanghai than in UTC. With a time in the pattern the two texts
        // name one instant. "02-29" parses without a year because the default year, 2000, is a
        // leap year.
        double localParsed;
        double utcParsed;
    } cases[] = {
        {"yyyy-MM-dd HH:mm:ss", "2024-02-29 20:34:56", "2024-02-29 12:34:56", 1709210096, 1709210096},
        {"yyyy-MM-dd", "2024-02-29", "2024-02-29", 1709136000, 1709164800},
        {"HH:mm:ss", "20:34:56", "12:34:56", 946730096, 946730096},
        {"MM-dd HH:mm", "02-29 20:34", "02-29 12:34", 951827640, 951827640},
        {"yyyy-MM-dd HH:mm", "2024-02-29 20:34", "2024-02-29 12:34", 1709210040, 1709210040},
        {"HH:mm", "20:34", "12:34", 946730040, 946730040},
        {"yyyyMMddHHmmssSSSS", "202402292034567890", "202402291234567890", kLeapNoon, kLeapNoon},
        {"yyyy\xE5\xB9\xB4MM\xE6\x9C\x88" "dd\xE6\x97\xA5", "2024\xE5\xB9\xB4" "02\xE6\x9C\x88" "29\xE6\x97\xA5",
         "2024\xE5\xB9\xB4" "02\xE6\x9C\x88" "29\xE6\x97\xA5", 1709136000, 1709164800}, // yyyy年MM月dd日
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(formatDate(Date{kLeapNoon}, c.pattern), c.localText);
        EXPECT_EQ(formatDate(Date{kLeapNoon}, c.pattern, kUtcTimeZone), c.utcText);

        auto local = parseDate(c.localText, c.pattern);
        auto utc = parseDate(c.utcText, c.pattern, kUtcTimeZone);
        // Both results are dereferenced below, so a failed parse has to stop the test here.
        ASSERT_TRUE(local && utc);
        // Doubles of this size are about 2.4e-7 apart, so the fraction .789 cannot be compared
        // exactly.
        EXPECT_NEAR(local->secondsSince1970, c.localParsed, 1e-6);
        EXPECT_NEAR(utc->secondsSince1970, c.utcParsed, 1e-6);
        EXPECT_EQ(formatDate(*local, c.pattern), c.localText);
        EXPECT_EQ(formatDate(*utc, c.pattern, kUtcTimeZone), c.utcText);
    }
}

// The whole text must match the pattern and every field must be in range: "2024-01-32" is not
// carried over into February, and a single trailing space is enough to refuse a text.
TEST_F(DateFormatTest, ParseFailuresGiveNothing)
{
    struct Case {
        const char* pattern;
        const char* text;
    } cases[] = {
        {"yyyy-MM-dd HH:mm:ss", ""},
        {"yyyy-MM-dd HH:mm:ss", "2024-13-01 00:00:00"},
        {"yyyy-MM-dd HH:mm:ss", "2024-01-32 00:00:00"},
        {"yyyy-MM-dd HH:mm:ss", "2023-02-29 00:00:00"}, // not a leap year
        {"yyyy-MM-dd HH:mm:ss", "1900-02-29 00:00:00"}, // century rule
        {"yyyy-MM-dd HH:mm:ss", "2024-01-01 24:00:00"},
        {"yyyy-MM-dd HH:mm:ss", "2024-01-01 00:60:00"},
        {"yyyy-MM-dd HH:mm:ss", "2024-01-01 00:00:00x"},
        {"yyyy-MM-dd HH:mm:ss", "2024-01-01 00:00:00 "},
        {"yyyy-MM-dd HH:mm:ss", "2024/01/01 00:00:00"},
        {"yyyy-MM-dd HH:mm:ss", "2024-01-01T00:00:00"},
        {"yyyy-MM-dd HH:mm:ss", "2024-01-01"},
        {"yyyy-MM-dd HH:mm:ss", "garbage"},
        {"yyyy-MM-dd", "2024-01-01 00:00:00"},
        {"HH:mm", "20.34"},
        {"yyyy\xE5\xB9\xB4MM\xE6\x9C\x88" "dd\xE6\x97\xA5", "2024-02-29"},
    };
    for (const Case& c : cases) {
        // The expected value is an empty optional, so a text wrongly accepted as time 0 would
        // still fail.
        EXPECT_EQ(parseDate(c.text, c.pattern), std::nullopt) << c.pattern << " / " << c.text;
        EXPECT_EQ(parseDate(c.text, c.pattern, kUtcTimeZone), std::nullopt) << c.pattern << " / " << c.text;
    }
}

TEST_F(DateFormatTest, LeapDayAndEdgesOfTheDay)
{
    // The first and the last second of the leap day, 86399 apart; one second more is already March
    // 1.
    EXPECT_EQ(formatDate(Date{1709164800}, "yyyy-MM-dd HH:mm:ss", kUtcTimeZone), "2024-02-29 00:00:00");
    EXPECT_EQ(formatDate(Date{1709251199}, "yyyy-MM-dd HH:mm:ss", kUtcTimeZone), "2024-02-29 23:59:59");
    EXPECT_EQ(formatDate(Date{1709251200}, "yyyy-MM-dd", kUtcTimeZone), "2024-03-01");
    // 2000 is divisible by 400 and so has a February 29, unlike 1900, which
    // ParseFailuresGiveNothing has refused.
    EXPECT_EQ(parseDate("2000-02-29 00:00:00", "yyyy-MM-dd HH:mm:ss", kUtcTimeZone), Date{951782400});
    // Times before 1970 must round down: cutting -1 toward zero would land on January 1.
    EXPECT_EQ(formatDate(Date{-1}, "yyyy-MM-dd HH:mm:ss", kUtcTimeZone), "1969-12-31 23:59:59");
    // A local time that a DST change skips does not exist.
    EXPECT_EQ(parseDate("2024-03-10 02:30:00", "yyyy-MM-dd HH:mm:ss", "America/New_York"), std::nullopt);
    // New York's clocks go from 02:00 straight to 03:00 that night, so 03:30 is already summer
    // time, four hours behind UTC: 07:30 UTC.
    EXPECT_EQ(parseDate("2024-03-10 03:30:00", "yyyy-MM-dd HH:mm:ss", "America/New_York"), Date{1710055800});
}

TEST_F(DateFormatTest, MillisecondPatternKeepsMilliseconds)
{
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {1709210096.123, "202402291234561230"}, // .123 is not printed as .122
        {1709210096.999, "202402291234569990"},
        {1709210096.0, "202402291234560000"},
        {-0.001, "196912312359599990"},
    };
    for (const Case& c : cases) {
        // The pattern asks for four fraction digits, but only milliseconds are kept: .123 prints
        // as 1230. For -0.001 the second rounds down to 23:59:59 of the day before, with a
        // fraction of .999.
        EXPECT_EQ(formatDate(Date{c.seconds}, "yyyyMMddHHmmssSSSS", kUtcTimeZone), c.text);
        auto back = parseDate(c.text, "yyyyMMddHHmmssSSSS", kUtcTimeZone);
        ASSERT_TRUE(back) << c.text;
        EXPECT_NEAR(back->secondsSince1970, c.seconds, 1e-6);
    }
}

TEST_F(DateFormatTest, LocalZoneFollowsTz)
{
    struct Case {
        const char* tz;
        const char* zone;
        const char* text;
    } cases[] = {
        {"Asia/Shanghai", "Asia/Shanghai", "1970-01-01 08:00:00"},
        {"UTC", "UTC", "1970-01-01 00:00:00"},
        {"America/New_York", "America/New_York", "1969-12-31 19:00:00"},
        {"CST-8", "GMT+08:00", "1970-01-01 08:00:00"}, // a POSIX rule becomes its fixed offset
    };
    for (const Case& c : cases) {
        // TZ changes on every pass while the pattern stays the same, so a formatter cached for the
        // earlier zone must not be handed out again.
        setenv("TZ", c.tz, 1);
        auto f = DateFormatter::shared("yyyy-MM-dd HH:mm:ss");
        ASSERT_TRUE(f) << c.tz;
        // POSIX rules count hours west of Greenwich as positive, so "CST-8" lies eight hours east
        // and becomes GMT+08:00.
        EXPECT_EQ(f.value()->timeZone(), c.zone);
        EXPECT_EQ(f.value()->string(Date{0}), c.text);
        EXPECT_EQ(f.value()->date(c.text), Date{0});
    }
}

TEST_F(DateFormatTest, FormattersAreSharedPerPatternAndZone)
{
    auto a = DateFormatter::shared("yyyy-MM-dd");
    auto b = DateFormatter::shared("yyyy-MM-dd");
    auto utc = DateFormatter::shared("yyyy-MM-dd", kUtcTimeZone);
    auto other = DateFormatter::shared("HH:mm");
    ASSERT_TRUE(a && b && utc && other);
    // Compares the pointers: equal requests must yield the very same formatter, not just an equal
    // one.
    EXPECT_EQ(a.value(), b.value());
    // The zone is part of the cache key; otherwise a UTC request could receive the local
    // formatter.
    EXPECT_NE(a.value(), utc.value());
    EXPECT_NE(a.value(), other.value());
    EXPECT_EQ(utc.value()->pattern(), "yyyy-MM-dd");
    EXPECT_EQ(utc.value()->timeZone(), "UTC");
}

TEST_F(DateFormatTest, UnknownZoneIsAnError)
{
    auto f = DateFormatter::shared("yyyy-MM-dd", "Nowhere/Land");
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().domain(), kDateFormatterErrorDomain);
    EXPECT_EQ(f.error().code(), kDateFormatterUnknownTimeZone);
    // The free functions have no way to return the error, so an unknown zone shows only as an
    // empty text or an empty optional, the same as a bad date or text.
    EXPECT_EQ(formatDate(Date{0}, "yyyy-MM-dd", "Nowhere/Land"), "");
    EXPECT_EQ(parseDate("1970-01-01", "yyyy-MM-dd", "Nowhere/Land"), std::nullopt);

    auto offset = DateFormatter::shared("HH:mm", "GMT+08:00");
    ASSERT_TRUE(offset);
    EXPECT_EQ(offset.value()->string(Date{0}), "08:00");
}

TEST_F(DateFormatTest, NonFiniteDatesFormatAsNothing)
{
    // NaN and the infinities have no calendar date, so the result is an empty text.
    EXPECT_EQ(formatDate(Date{NAN}, "yyyy-MM-dd", kUtcTimeZone), "");
    EXPECT_EQ(formatDate(Date{INFINITY}, "yyyy-MM-dd", kUtcTimeZone), "");
}

TEST_F(DateFormatTest, OneFormatterServesManyThreads)
{
    auto shared = DateFormatter::shared("yyyy-MM-dd HH:mm:ss", kUtcTimeZone);
    ASSERT_TRUE(shared);
    // The threads borrow the formatter by reference; shared stays in scope until all of them are
    // joined.
    const DateFormatter& f = *shared.value();
    std::vector<std::thread> threads;
    // One slot per thread, so the counters need no lock.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&f, &failures, t] {
            for (int i = 0; i < 500; ++i) {
                // Threads start 31 days apart, and 499 steps of 3671 seconds cover only about 21
                // days, so no two threads ever use the same date and state leaking between them
                // would show as a mismatch. Whole seconds allow the exact comparison below.
                Date d{1700000000.0 + t * 86400 * 31 + i * 3671};
                auto back = f.date(f.string(d));
                if (!back || *back != d)
                    ++failures[static_cast<std::size_t>(t)];
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST_F(DateFormatTest, CalendarFieldsAndArithmeticInTheLocalZone)
{
    const Date leapNoon{kLeapNoon}; // Thursday 2024-02-29 20:34:56 in Shanghai
    // Weekdays count from Sunday as 1, so Thursday is 5.
    CalendarFields f = calendar::fields(leapNoon);
    EXPECT_EQ(std::vector<int>({f.year, f.month, f.day, f.hour, f.minute, f.second, f.weekday}),
              std::vector<int>({2024, 2, 29, 20, 34, 56, 5}));
    const Date midnight = calendar::startOfDay(leapNoon);
    EXPECT_EQ(formatDate(midnight, "yyyy-MM-dd HH:mm:ss"), "2024-02-29 00:00:00");
    EXPECT_EQ(formatDate(calendar::addingDays(leapNoon, 1), "yyyy-MM-dd HH:mm"), "2024-03-01 20:34");
    // The count is signed, running from the first date to the second, so going back gives a
    // negative number.
    EXPECT_EQ(calendar::wholeDays(midnight, calendar::addingDays(midnight, -366)), -366);
    // Splits the time elapsed from the first date to the second into fields; the remaining .789
    // seconds appear in none of them.
    CalendarFields d = calendar::difference(midnight, leapNoon);
    EXPECT_EQ(std::vector<int>({d.year, d.month, d.day, d.hour, d.minute, d.second}),
              std::vector<int>({0, 0, 0, 20, 34, 56}));
}

TEST_F(DateFormatTest, StylePatternsOfThePosixLocale)
{
    EXPECT_EQ(stylePattern(DateStyle::None, DateStyle::None), "");
    EXPECT_EQ(stylePattern(DateStyle::Short, DateStyle::None), "M/d/yy");
    EXPECT_EQ(stylePattern(DateStyle::None, DateStyle::Short), "h:mm a");
    // Only the date part is checked by its text, so the test does not fix how date and time are
    // joined.
    const std::string both = stylePattern(DateStyle::Medium, DateStyle::Short);
    EXPECT_NE(both.find("MMM d, y"), std::string::npos) << both;
    // U+202F is the narrow no-break space that some locale data puts before the AM/PM marker; the
    // pattern must not contain it.
    EXPECT_EQ(both.find("\u202F"), std::string::npos);
}
