// The MD5 of a text's UTF-8 bytes as 32 lower-case hexadecimal digits.
#pragma once

#include <string>
#include <string_view>

namespace tov {

class NSStringMyExtensions {
public:
    NSStringMyExtensions() = delete;

    // Every byte counts, a NUL inside the text included.
    static std::string md5(std::string_view text);
};

} // namespace tov
