// Date texts in fixed patterns ("yyyy-MM-dd HH:mm:ss" and the like) over ICU:
// Gregorian calendar, POSIX locale (ASCII digits, English names), a chosen zone.
//
// Not done here: the user's locale and calendar, relative or styled dates.
// Parsing takes the fields a pattern lacks from 2000-01-01 00:00:00 in the
// zone ("HH:mm" gives a time on that day), as the phone does.
#pragma once

#include "foundation/Date.h"
#include "foundation/Error.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tov::fd {

// Zone ids: "" is the local zone (the TZ environment variable when set, else
// the system's); otherwise a zone database id ("UTC", "Asia/Shanghai") or an
// offset id ("GMT+08:00").
inline constexpr std::string_view kLocalTimeZone = "";
inline constexpr std::string_view kUtcTimeZone = "UTC";

inline constexpr const char* kDateFormatterErrorDomain = "DateFormatterErrorDomain";
inline constexpr long kDateFormatterBadPattern = 1;
inline constexpr long kDateFormatterUnknownTimeZone = 2;

class DateFormatter {
    struct Token {};

public:
    // The formatter for (pattern, zone), made once and shared afterwards so
    // hot paths do not reopen ICU. The local zone is looked up on each call,
    // so a changed TZ gets a formatter of its own.
    static ErrorOr<std::shared_ptr<const DateFormatter>> shared(std::string_view pattern,
                                                                std::string_view zone = kLocalTimeZone);

    DateFormatter(Token, std::string pattern, std::string zone, void* icuFormat, void* parseCalendar);
    ~DateFormatter();
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    const std::string& pattern() const { return pattern_; }
    // The resolved zone id (never "").
    const std::string& timeZone() const { return zone_; }

    // "" for a date that is not finite.
    std::string string(Date date) const;
    // Strict: the whole text must match the pattern and name a real date and
    // time ("2024-02-30" fails); nullopt otherwise. ICU's own tolerance stays:
    // blanks before a number and non-ASCII decimal digits are read.
    std::optional<Date> date(std::string_view text) const;

private:
    static ErrorOr<std::shared_ptr<const DateFormatter>> open(std::string_view pattern, const std::string& zone);

    std::string pattern_;
    std::string zone_;
    // One ICU formatter and the calendar that parsing fills, used under the
    // lock: ICU formatters keep calendar state while they work, and a lock is
    // cheaper than a clone per thread for the short calls made here.
    void* icu_;
    void* parseCalendar_;
    mutable std::mutex mutex_;
};

// One-shot forms over the shared formatters: "" or nullopt for a bad pattern or zone.
std::string formatDate(Date date, std::string_view pattern, std::string_view zone = kLocalTimeZone);
std::optional<Date> parseDate(std::string_view text, std::string_view pattern, std::string_view zone = kLocalTimeZone);

// The styles of the platform's date formatter, and the pattern the POSIX
// locale uses for a pair of them (plain spaces before "AM"/"PM", as the phone
// wrote them); "" when both are None.
enum class DateStyle { None, Short, Medium, Long, Full };
std::string stylePattern(DateStyle dateStyle, DateStyle timeStyle);

// The formatters' calendar: Gregorian, in their local time zone, weeks
// starting on Sunday.
struct CalendarFields {
    int year = 0;
    int month = 0; // 1-12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int weekday = 0; // 1 Sunday ... 7 Saturday; unset in differences
};

namespace calendar {
CalendarFields fields(Date date);
// Year to second elapsed from `from` to `to`, each the largest whole count
// (negative when `to` is earlier).
CalendarFields difference(Date from, Date to);
// Calendar days elapsed from `from` to `to`, counted in days alone.
int wholeDays(Date from, Date to);
// Midnight of the date's day.
Date startOfDay(Date date);
// The same wall time `days` calendar days later (earlier when negative).
Date addingDays(Date date, int days);
} // namespace calendar

} // namespace tov::fd
