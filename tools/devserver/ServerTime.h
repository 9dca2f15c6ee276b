// How the server writes and reads times: "yyyy-MM-dd HH:mm:ss" in local time.
#pragma once

#include "foundation/Date.h"

#include <optional>
#include <string>
#include <string_view>

namespace tov::devserver {

inline constexpr std::string_view kServerTimePattern = "yyyy-MM-dd HH:mm:ss";

std::string serverTimeText(fd::Date date);
// Strict: the whole text in the pattern, naming a real time.
std::optional<fd::Date> parseServerTime(std::string_view text);

} // namespace tov::devserver
