// Filters of record lists by one key: a text containing a value (ignoring
// case and diacritics, "*" and "?" in the value acting as wildcards), a
// number equal to an integer, or a number within a range. Elements are
// dictionaries or runtime objects; each filter returns the matching elements
// in order.
#pragma once

#include "foundation/Value.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tov {

class NSArrayItem {
public:
    NSArrayItem() = delete;

    static std::vector<fd::Value> getArray(std::span<const fd::Value> array, std::string_view key,
                                           std::string_view value);
    // Only number values match; a text of digits does not.
    static std::vector<fd::Value> getArrayWithInt(std::span<const fd::Value> array, std::string_view key,
                                                  std::int64_t intValue);
    static std::vector<fd::Value> getArrayWithRange(std::span<const fd::Value> array, std::string_view key,
                                                    std::int64_t minValue, std::int64_t maxValue);

    // The element's value for the key: a dictionary's member or an object's
    // declared property; nil otherwise.
    static fd::Value valueForKey(const fd::Value& element, std::string_view key);
};

} // namespace tov
