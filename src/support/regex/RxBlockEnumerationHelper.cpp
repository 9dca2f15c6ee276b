// Private matcher and subject copy of one block enumeration.
#include "support/regex/RxBlockEnumerationHelper.h"

#include "support/regex/RxUnits.h"

namespace tov::rx {

RxBlockEnumerationHelper::RxBlockEnumerationHelper(std::string_view subject)
{
    assignUtf16(units_, subject);
}

UErrorCode RxBlockEnumerationHelper::start(const RxMatcher& matcher, fd::text::Range range)
{
    UErrorCode status = U_ZERO_ERROR;
    regex_ = cloneWithTimeLimit(matcher.handle.get(), status);
    if (U_FAILURE(status))
        return status;
    // ICU keeps this pointer instead of copying the text, so units_ must stay unchanged while
    // matching. Positions count from range.location: with location 10, a match reported at 3
    // starts at unit 13.
    const UChar* text = units_.data() + range.location;
    uregex_setText(regex_.get(), text, static_cast<int32_t>(range.length), &status);
    return status;
}

} // namespace tov::rx
