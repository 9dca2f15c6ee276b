// How the server writes and reads times: "yyyy-MM-dd HH:mm:ss" in local time,
// days as "yyyy-MM-dd", and a precise form with milliseconds for the times
// that a client hands back to ask for what came after them.
#pragma once

#include "foundation/Date.h"

#include <optional>
#include <string>
#include <string_view>

namespace tov::devserver {

inline constexpr std::string_view kServerTimePattern = "yyyy-MM-dd HH:mm:ss";
inline constexpr std::string_view kPreciseServerTimePattern = "yyyy-MM-dd HH:mm:ss.SSS";
inline constexpr std::string_view kServerDayPattern = "yyyy-MM-dd";

std::string serverTimeText(fd::Date date);
// Strict: the whole text in the pattern, naming a real time.
std::optional<fd::Date> parseServerTime(std::string_view text);

// Precise texts sort as text in the order of the times they stand for.
std::string preciseServerTimeText(fd::Date date);
// Either the plain or the precise form.
std::optional<fd::Date> parsePreciseServerTime(std::string_view text);

std::string serverDayText(fd::Date date);
// The local midnight that starts the day.
std::optional<fd::Date> parseServerDay(std::string_view text);

} // namespace tov::devserver
