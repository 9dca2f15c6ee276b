// Text-to-number rules of the phone's text and number classes, and the printed
// forms of numbers, bytes and dates. POSIX digits, never the user's locale.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tov::fd {

// Leading blanks, an optional sign, then zeros; true when the next character is
// one of Y y T t or a digit 1-9.
bool textBoolValue(std::string_view s) noexcept;
// Leading blanks, optional sign, decimal digits up to the first other character;
// saturates at the type's range; 0 when no digit.
int textIntValue(std::string_view s) noexcept;
std::int64_t textLongLongValue(std::string_view s) noexcept;
// Leading blanks, optional sign, digits with an optional fraction and exponent.
double textDoubleValue(std::string_view s) noexcept;
// Truncates toward zero, saturating; NaN gives 0.
std::int64_t doubleToInt64(double d) noexcept;

// Shortest text that reads back as the same double ("0.1", "3", "1e+100").
std::string formatDouble(double d);
// "<68656c6c 6f>": hex, a blank after every four bytes.
std::string describeData(std::span<const std::uint8_t> bytes);
// "2001-01-01 00:00:00 +0000" in UTC. A date before year 1 or after 9999 is
// described as the first or last second of that range; one not finite as "".
std::string describeDate(double secondsSince1970);

} // namespace tov::fd
