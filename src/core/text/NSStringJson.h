// The hand-written JSON of the compose screens' send-target sets: compact,
// members in the dictionary's own order.
//
// Values: text, dictionaries and arrays as JSON; numbers as their digits;
// booleans as true / false; the null marker as null; dates, data and objects
// as the JSON string of their description. nil writes as nothing and is
// left out of its container, and so are doubles that JSON cannot hold.
#pragma once

#include "foundation/Value.h"

#include <optional>
#include <string>
#include <string_view>

namespace tov {

class NSStringJson {
public:
    NSStringJson() = delete;

    // Anything but a dictionary writes as "{}".
    static std::string jsonStringWithDictionary(const fd::Value& dictionary);
    // Anything but an array writes as "[]".
    static std::string jsonStringWithArray(const fd::Value& array);
    // The text quoted, with quotation marks, backslashes and every control character escaped.
    static std::string jsonStringWithString(std::string_view text);
    // Nothing for nil.
    static std::optional<std::string> jsonStringWithObject(const fd::Value& object);
};

} // namespace tov
