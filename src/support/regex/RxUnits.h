// Conversions between the UTF-8 text callers hold and the UTF-16 units ICU
// matches on. Most subjects and results are ASCII, or at least well formed,
// so those take fast paths; ill-formed text converts exactly as fd::text does.
#pragma once

#include <string>
#include <string_view>

namespace tov::rx {

// Replaces out's contents with the UTF-16 units of text, reusing its storage.
void assignUtf16(std::u16string& out, std::string_view text);
// Appends the UTF-8 form of units to out.
void appendUtf8(std::string& out, std::u16string_view units);
std::string toUtf8(std::u16string_view units);

} // namespace tov::rx
