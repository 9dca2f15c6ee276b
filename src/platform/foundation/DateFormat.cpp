// Fixed-pattern date texts over ICU's date formatter, one cached formatter per
// (pattern, zone).
#include "foundation/DateFormat.h"

#include "foundation/Text.h"

#include <unicode/ucal.h>
#include <unicode/udat.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace tov::fd {

namespace {

// Formats and parses dates through ICU and does calendar arithmetic on them. A request for a
// formatter goes through shared(), which resolves an empty zone to the local one, looks in a small
// cache and calls open() on a miss. Each formatter owns an ICU format and a separate calendar for
// parsing, both used under the formatter's own lock, while the cache and the local zone have
// another. The calendar functions further down open a fresh ICU calendar for each call, in the
// zone that shared() settles on, so they keep no state between calls.
constexpr const char* kLocale = "en_US_POSIX@calendar=gregorian";
constexpr std::size_t kCacheLimit = 64;

struct CacheEntry {
    std::string pattern;
    std::string zone; // resolved, never ""
    std::shared_ptr<const DateFormatter> formatter;
};

// Made on first use, so formatters work during other files' static set-up.
struct SharedState {
    // Guards every other field here, and is held by shared() for its whole run.
    std::mutex mutex;
    std::vector<CacheEntry> cache;
    // The TZ value the local zone was resolved for ("" unset, "=" + value when set).
    std::string resolvedFor;
    std::string localZone;
    bool localKnown = false;
};

SharedState& sharedState()
{
    static SharedState* state = new SharedState; // never destroyed: formatters may be used at exit
    return *state;
}

UDateFormat* icu(void* p)
{
    return static_cast<UDateFormat*>(p);
}

UCalendar* icuCalendar(void* p)
{
    return static_cast<UCalendar*>(p);
}

bool isKnownZone(std::u16string_view id)
{
    UChar canonical[128];
    UBool isSystemId = false;
    UErrorCode status = U_ZERO_ERROR;
    // Success alone decides and isSystemId is not consulted, so custom ids such as "GMT+08:00"
    // pass too. The zones made by fixedOffsetZone depend on that.
    ucal_getCanonicalTimeZoneID(id.data(), static_cast<int32_t>(id.size()), canonical, 128, &isSystemId, &status);
    return U_SUCCESS(status);
}

// A zone the zone database does not know (a POSIX rule such as "CST-8"):
// the C library's current offset, as a fixed "GMT+08:00" zone.
std::string fixedOffsetZone()
{
    // localtime_r need not reread TZ by itself, so a changed value is picked up here first.
    tzset();
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    // Seconds east of UTC. For "CST-8" this is 28800, which gives "GMT+08:00"; -12600 gives
    // "GMT-03:30". It is the offset at the moment of the call, so the resulting zone does not
    // follow summer time.
    long offset = parts.tm_gmtoff;
    char sign = offset < 0 ? '-' : '+';
    offset = offset < 0 ? -offset : offset;
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "GMT%c%02ld:%02ld", sign, offset / 3600, offset / 60 % 60);
    return buffer;
}

// Under the shared lock: ICU's host lookup is not thread-safe.
const std::string& localZoneLocked()
{
    const char* tz = std::getenv("TZ");
    std::string key = tz ? std::string("=") + tz : std::string();
    SharedState& st = sharedState();
    // The flag is needed besides the key: with TZ unset the key is "", which equals the initial
    // resolvedFor before anything has been resolved.
    if (st.localKnown && key == st.resolvedFor)
        return st.localZone;
    UChar buffer[128];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = ucal_getHostTimeZone(buffer, 128, &status);
    std::u16string_view host = U_SUCCESS(status) ? std::u16string_view(buffer, static_cast<std::size_t>(n)) : u"";
    st.localZone = !host.empty() && isKnownZone(host) ? text::toUtf8(host) : fixedOffsetZone();
    st.resolvedFor = std::move(key);
    st.localKnown = true;
    return st.localZone;
}

} // namespace

ErrorOr<std::shared_ptr<const DateFormatter>> DateFormatter::open(std::string_view pattern, const std::string& zone)
{
    std::u16string zone16 = text::toUtf16(zone);
    // Checked up front because ICU does not fail on an unknown zone id but quietly falls back to
    // GMT, which would give wrong times without an error.
    if (!isKnownZone(zone16))
        return Error::withDescription(kDateFormatterErrorDomain, kDateFormatterUnknownTimeZone,
                                      "Unknown time zone: " + zone);
    std::u16string pattern16 = text::toUtf16(pattern);
    // ICU takes lengths as int32_t, so a longer pattern could not be passed on without the cast
    // below changing its length.
    if (pattern16.size() > INT32_MAX)
        return Error::withDescription(kDateFormatterErrorDomain, kDateFormatterBadPattern, "Date pattern too long");
    UErrorCode status = U_ZERO_ERROR;
    UDateFormat* f = udat_open(UDAT_PATTERN, UDAT_PATTERN, kLocale, zone16.data(), static_cast<int32_t>(zone16.size()),
                               pattern16.data(), static_cast<int32_t>(pattern16.size()), &status);
    if (U_FAILURE(status) || !f) {
        if (f)
            udat_close(f);
        return Error::withDescription(kDateFormatterErrorDomain, kDateFormatterBadPattern,
                                      "Bad date pattern \"" + std::string(pattern) + "\": " + u_errorName(status));
    }
    // Strict parsing: no calendar roll-over, no extra blanks, no partial literals.
    udat_setLenient(f, false);
    for (auto attr : {UDAT_PARSE_ALLOW_WHITESPACE, UDAT_PARSE_ALLOW_NUMERIC, UDAT_PARSE_PARTIAL_LITERAL_MATCH,
                      UDAT_PARSE_MULTIPLE_PATTERNS_FOR_MATCH}) {
        // A status of its own for each attribute, so that a refusal here does not make the calls
        // after the loop fail.
        UErrorCode ignored = U_ZERO_ERROR;
        udat_setBooleanAttribute(f, attr, false, &ignored);
    }
    // Cloned after the strictness was set, so the copy is strict as well. It also carries the
    // formatter's zone, and parsing into it leaves the format's own calendar alone.
    UCalendar* parseCalendar = ucal_clone(udat_getCalendar(f), &status);
    if (U_FAILURE(status) || !parseCalendar) {
        udat_close(f);
        return Error::withDescription(kDateFormatterErrorDomain, kDateFormatterBadPattern, u_errorName(status));
    }
    return std::make_shared<const DateFormatter>(Token{}, std::string(pattern), zone, f, parseCalendar);
}

// Takes ownership of both ICU handles; the destructor closes them.
DateFormatter::DateFormatter(Token, std::string pattern, std::string zone, void* icuFormat, void* parseCalendar)
    : pattern_(std::move(pattern)), zone_(std::move(zone)), icu_(icuFormat), parseCalendar_(parseCalendar)
{
}

DateFormatter::~DateFormatter()
{
    ucal_close(icuCalendar(parseCalendar_));
    udat_close(icu(icu_));
}

ErrorOr<std::shared_ptr<const DateFormatter>> DateFormatter::shared(std::string_view pattern, std::string_view zone)
{
    SharedState& st = sharedState();
    // Held through open() as well, so two threads asking for the same new pair do not both build
    // it.
    std::lock_guard lock(st.mutex);
    // From here zone may be a view into the shared localZone, which stays valid because that
    // string is replaced only under this lock. Looking up by the resolved name lets "" and the
    // local zone's own name share an entry, and after a change of TZ the old zone's formatters no
    // longer match.
    if (zone.empty())
        zone = localZoneLocked();
    for (const CacheEntry& e : st.cache) {
        if (e.pattern == pattern && e.zone == zone)
            return e.formatter;
    }
    auto made = open(pattern, std::string(zone));
    // Failures are not cached, so a bad pattern is tried again on each request.
    if (!made)
        return made;
    // Drops the entry made first, however recently it was used. Callers that still hold that
    // formatter keep it alive through their shared_ptr.
    if (st.cache.size() >= kCacheLimit)
        st.cache.erase(st.cache.begin());
    st.cache.push_back(CacheEntry{std::string(pattern), std::string(zone), made.value()});
    return made;
}

std::string DateFormatter::string(Date date) const
{
    if (!std::isfinite(date.secondsSince1970))
        return {};
    // Drop the rounding noise of seconds-to-milliseconds, so that .123 s
    // prints as 123 ms and not 122.
    double ms = date.secondsSince1970 * 1000.0;
    double whole = std::round(ms);
    // Only noise is snapped: 1500.0004 ms becomes 1500, while 1500.4 differs by 0.4 and is left as
    // it is.
    if (std::fabs(ms - whole) < 1e-3)
        ms = whole;
    UChar buffer[128];
    std::u16string grown;
    std::lock_guard lock(mutex_);
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = udat_format(icu(icu_), ms, buffer, 128, nullptr, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // On overflow ICU returns the full length needed, so the second call fits exactly. There
        // is then no room for a terminator, which ICU reports as a warning that still counts as
        // success.
        grown.resize(static_cast<std::size_t>(n));
        status = U_ZERO_ERROR;
        n = udat_format(icu(icu_), ms, grown.data(), n, nullptr, &status);
        return U_SUCCESS(status) ? text::toUtf8(grown) : std::string();
    }
    if (U_FAILURE(status))
        return {};
    return text::toUtf8(std::u16string_view(buffer, static_cast<std::size_t>(n)));
}

std::optional<Date> DateFormatter::date(std::string_view text) const
{
    std::u16string text16 = text::toUtf16(text);
    if (text16.empty() || text16.size() > INT32_MAX)
        return std::nullopt;
    int32_t length = static_cast<int32_t>(text16.size());
    int32_t position = 0;
    UErrorCode status = U_ZERO_ERROR;
    std::lock_guard lock(mutex_);
    // Fields the pattern lacks come from 2000-01-01 00:00:00 in the zone, as on the phone.
    UCalendar* cal = icuCalendar(parseCalendar_);
    // The calendar is reused between calls, so the fields of the previous parse must go before the
    // defaults are set.
    ucal_clear(cal);
    ucal_setDateTime(cal, 2000, UCAL_JANUARY, 1, 0, 0, 0, &status);
    udat_parseCalendar(icu(icu_), cal, text16.data(), length, &position, &status);
    // The whole text must be used up: with "yyyy-MM-dd", the text "2024-01-02x" stops at position
    // 10 of 11 and is refused.
    if (U_FAILURE(status) || position != length)
        return std::nullopt;
    // Computing the time is also what validates the fields. As the calendar is strict, 30 February
    // fails here and does not roll over into March.
    UDate ms = ucal_getMillis(cal, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    return Date{ms / 1000.0};
}

std::string formatDate(Date date, std::string_view pattern, std::string_view zone)
{
    auto f = DateFormatter::shared(pattern, zone);
    // An unusable pattern or zone gives the same empty text as a date that is not finite.
    return f ? f.value()->string(date) : std::string();
}

std::optional<Date> parseDate(std::string_view text, std::string_view pattern, std::string_view zone)
{
    auto f = DateFormatter::shared(pattern, zone);
    return f ? f.value()->date(text) : std::nullopt;
}

// ---- Styles and the calendar --------------------------------------------------

namespace {

UDateFormatStyle icuDateStyle(DateStyle style)
{
    switch (style) {
    case DateStyle::None: return UDAT_NONE;
    case DateStyle::Short: return UDAT_SHORT;
    case DateStyle::Medium: return UDAT_MEDIUM;
    case DateStyle::Long: return UDAT_LONG;
    case DateStyle::Full: return UDAT_FULL;
    }
    return UDAT_NONE;
}

} // namespace

std::string stylePattern(DateStyle dateStyle, DateStyle timeStyle)
{
    if (dateStyle == DateStyle::None && timeStyle == DateStyle::None)
        return {};
    UErrorCode status = U_ZERO_ERROR;
    // ICU takes the time style before the date style. The zone has no effect on the result, since
    // only the pattern is read back.
    UDateFormat* f =
        udat_open(icuDateStyle(timeStyle), icuDateStyle(dateStyle), "en_US_POSIX", u"UTC", -1, nullptr, 0, &status);
    if (U_FAILURE(status))
        return {};
    UChar pattern[128];
    // false asks for the pattern in its standard letters and not in localized ones.
    const int32_t n = udat_toPattern(f, false, pattern, 128, &status);
    udat_close(f);
    if (U_FAILURE(status))
        return {};
    std::u16string text(pattern, static_cast<std::size_t>(n));
    // Newer locale data puts narrow no-break spaces before "AM"/"PM"; the phone wrote plain ones.
    for (char16_t& c : text) {
        if (c == u'\u202F' || c == u'\u00A0')
            c = u' ';
    }
    return text::toUtf8(text);
}

namespace {

constexpr const char* kCalendarLocale = "en_US_POSIX@calendar=gregorian";

struct CalendarCloser {
    void operator()(UCalendar* c) const { ucal_close(c); }
};
using CalendarHandle = std::unique_ptr<UCalendar, CalendarCloser>;

std::string calendarZone()
{
    // The formatter is wanted only for the zone that shared() resolved; the pattern plays no part.
    auto formatter = DateFormatter::shared("yyyy");
    return formatter ? formatter.value()->timeZone() : std::string(kUtcTimeZone);
}

// A Gregorian calendar set to the date, weeks starting on Sunday.
CalendarHandle openCalendar(Date date)
{
    const std::u16string zone = text::toUtf16(calendarZone());
    UErrorCode status = U_ZERO_ERROR;
    CalendarHandle cal(
        ucal_open(zone.data(), static_cast<int32_t>(zone.size()), kCalendarLocale, UCAL_GREGORIAN, &status));
    // An empty handle tells the callers to fall back: fields() and difference() return default
    // fields, wholeDays() returns 0, and startOfDay() and addingDays() return the date they were
    // given.
    if (U_FAILURE(status))
        return nullptr;
    ucal_setAttribute(cal.get(), UCAL_FIRST_DAY_OF_WEEK, UCAL_SUNDAY);
    ucal_setMillis(cal.get(), date.secondsSince1970 * 1000.0, &status);
    return U_SUCCESS(status) ? std::move(cal) : nullptr;
}

int calendarField(UCalendar* cal, UCalendarDateFields f)
{
    UErrorCode status = U_ZERO_ERROR;
    const int32_t v = ucal_get(cal, f, &status);
    return U_SUCCESS(status) ? v : 0;
}

Date calendarDate(UCalendar* cal)
{
    UErrorCode status = U_ZERO_ERROR;
    return Date{ucal_getMillis(cal, &status) / 1000.0};
}

// Moves the calendar towards the target by whole units of the field; the count moved.
int calendarFieldDifference(UCalendar* cal, Date target, UCalendarDateFields f)
{
    UErrorCode status = U_ZERO_ERROR;
    // ICU leaves the calendar at the last whole unit that does not pass the target, so a following
    // call with a smaller unit measures just the remainder. The count is negative when the target
    // is earlier.
    const int32_t n = ucal_getFieldDifference(cal, target.secondsSince1970 * 1000.0, f, &status);
    return U_SUCCESS(status) ? n : 0;
}

} // namespace

namespace calendar {

CalendarFields fields(Date date)
{
    CalendarHandle cal = openCalendar(date);
    if (!cal)
        return {};
    CalendarFields c;
    c.year = calendarField(cal.get(), UCAL_YEAR);
    // ICU numbers months from 0, so January becomes 1 here. The weekday below is taken as ICU
    // gives it, from 1 for Sunday to 7 for Saturday.
    c.month = calendarField(cal.get(), UCAL_MONTH) + 1;
    c.day = calendarField(cal.get(), UCAL_DATE);
    c.hour = calendarField(cal.get(), UCAL_HOUR_OF_DAY);
    c.minute = calendarField(cal.get(), UCAL_MINUTE);
    c.second = calendarField(cal.get(), UCAL_SECOND);
    c.weekday = calendarField(cal.get(), UCAL_DAY_OF_WEEK);
    return c;
}

CalendarFields difference(Date from, Date to)
{
    CalendarHandle cal = openCalendar(from);
    if (!cal)
        return {};
    auto step = [&](UCalendarDateFields f) { return calendarFieldDifference(cal.get(), to, f); };
    CalendarFields c;
    // The units must run from largest to smallest, as each step moves the calendar on. From 15
    // January 10:00 to 17 March 12:30 of one year, the month step gives 2 and reaches 15 March
    // 10:00, then come 2 days, 2 hours and 30 minutes. The weekday is left at its default.
    c.year = step(UCAL_YEAR);
    c.month = step(UCAL_MONTH);
    c.day = step(UCAL_DATE);
    c.hour = step(UCAL_HOUR_OF_DAY);
    c.minute = step(UCAL_MINUTE);
    c.second = step(UCAL_SECOND);
    return c;
}

int wholeDays(Date from, Date to)
{
    CalendarHandle cal = openCalendar(from);
    // Counts full days by the local clock and not changes of date: Monday 23:00 to Tuesday 22:00
    // is 0, and to Tuesday 23:00 is 1.
    return cal ? calendarFieldDifference(cal.get(), to, UCAL_DATE) : 0;
}

Date startOfDay(Date date)
{
    CalendarHandle cal = openCalendar(date);
    if (!cal)
        return date;
    // HOUR_OF_DAY is the 24-hour field, so afternoon times go back to midnight too. The new time
    // is computed only when calendarDate reads it.
    ucal_set(cal.get(), UCAL_HOUR_OF_DAY, 0);
    ucal_set(cal.get(), UCAL_MINUTE, 0);
    ucal_set(cal.get(), UCAL_SECOND, 0);
    ucal_set(cal.get(), UCAL_MILLISECOND, 0);
    return calendarDate(cal.get());
}

Date addingDays(Date date, int days)
{
    CalendarHandle cal = openCalendar(date);
    if (!cal)
        return date;
    UErrorCode status = U_ZERO_ERROR;
    // Adding calendar days keeps the local time of day, so across a clock change the result is not
    // a multiple of 86400 seconds away. A negative count goes back.
    ucal_add(cal.get(), UCAL_DATE, days, &status);
    return U_SUCCESS(status) ? calendarDate(cal.get()) : date;
}

} // namespace calendar

} // namespace tov::fd
