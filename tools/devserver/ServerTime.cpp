// Server time texts.
#include "devserver/ServerTime.h"

#include "foundation/DateFormat.h"

namespace tov::devserver {

namespace {

std::optional<fd::Date> parseWhole(std::string_view text, std::string_view pattern)
{
    // ICU would read a shorter or longer text leniently; the length pins the form.
    if (text.size() != pattern.size())
        return std::nullopt;
    std::optional<fd::Date> date = fd::parseDate(text, pattern);
    // A date that does not print back as the text was out of range ("02-30").
    if (!date || fd::formatDate(*date, pattern) != text)
        return std::nullopt;
    return date;
}

} // namespace

std::string serverTimeText(fd::Date date)
{
    return fd::formatDate(date, kServerTimePattern);
}

std::optional<fd::Date> parseServerTime(std::string_view text)
{
    return parseWhole(text, kServerTimePattern);
}

std::string preciseServerTimeText(fd::Date date)
{
    return fd::formatDate(date, kPreciseServerTimePattern);
}

std::optional<fd::Date> parsePreciseServerTime(std::string_view text)
{
    if (text.size() == kPreciseServerTimePattern.size())
        return parseWhole(text, kPreciseServerTimePattern);
    return parseServerTime(text);
}

std::string serverDayText(fd::Date date)
{
    return fd::formatDate(date, kServerDayPattern);
}

std::optional<fd::Date> parseServerDay(std::string_view text)
{
    return parseWhole(text, kServerDayPattern);
}

} // namespace tov::devserver
