// Server time texts.
#include "devserver/ServerTime.h"

#include "foundation/DateFormat.h"

namespace tov::devserver {

std::string serverTimeText(fd::Date date)
{
    return fd::formatDate(date, kServerTimePattern);
}

std::optional<fd::Date> parseServerTime(std::string_view text)
{
    return fd::parseDate(text, kServerTimePattern);
}

} // namespace tov::devserver
