// Empty-or-null checks of form values and request parameters, trimming and
// a mobile-number check.
#pragma once

#include "foundation/Value.h"

#include <string>
#include <string_view>

namespace tov {

class NSStrUtil {
public:
    NSStrUtil() = delete;

    // False for nil, the null marker, and text that trims (white space and
    // line breaks) to "", "null" or "(null)"; true for numbers and other values.
    static bool notEmptyOrNull(const fd::Value& value);
    static bool isEmptyOrNull(const fd::Value& value);
    static std::string trimString(std::string_view text);
    // An eleven-digit mainland mobile number.
    static bool isMobileNumber(std::string_view text);
    // "<node>text</node>", the text escaped for XML.
    static std::string makeNode(std::string_view text);
};

} // namespace tov
