// What one block enumeration matches on: a private clone of the compiled
// expression and its own UTF-16 copy of the subject, so the block may run
// further regular-expression operations, on any subject, while it is called.
#pragma once

#include "support/regex/RxExpressionCache.h"

#include <unicode/uregex.h>

#include <string>
#include <string_view>

namespace tov::rx {

class RxBlockEnumerationHelper {
public:
    explicit RxBlockEnumerationHelper(std::string_view subject);

    const std::u16string& units() const { return units_; }
    URegularExpression* regex() const { return regex_.get(); }
    // Clones the thread's matcher (with the time limit) and hands it the units of range.
    UErrorCode start(const RxMatcher& matcher, fd::text::Range range);

private:
    std::u16string units_;
    RegexHandle regex_;
};

} // namespace tov::rx
