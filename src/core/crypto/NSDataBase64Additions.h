// The lenient Base64 decoder of the saved-password text: it never fails.
// Bytes outside the standard alphabet are skipped, the first "=" ends the
// text, and characters left over without "=" at the end add nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tov {

class NSDataBase64Additions {
public:
    NSDataBase64Additions() = delete;

    // No text gives empty data.
    static std::vector<std::uint8_t> base64DataFromString(std::optional<std::string_view> text);
};

} // namespace tov
