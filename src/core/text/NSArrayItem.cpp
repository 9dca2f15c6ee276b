// List filters: a wildcard match over case- and diacritic-folded code points, and number comparisons.
#include "core/text/NSArrayItem.h"

#include "foundation/Runtime.h"
#include "foundation/Text.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <functional>

namespace tov {

namespace {

// Decomposed, without combining marks, case-folded: what a comparison that
// ignores case and diacritics sees.
std::u32string folded(std::string_view text)
{
    const std::u16string utf16 = fd::text::toUtf16(text);
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    std::u16string decomposed(utf16.size() * 3 + 8, u'\0');
    int32_t n = 0;
    if (U_SUCCESS(status)) {
        n = unorm2_normalize(nfd, utf16.data(), static_cast<int32_t>(utf16.size()), decomposed.data(),
                             static_cast<int32_t>(decomposed.size()), &status);
    }
    if (U_FAILURE(status)) {
        decomposed = utf16;
        n = static_cast<int32_t>(utf16.size());
    }
    std::u32string out;
    out.reserve(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U16_NEXT(decomposed.data(), i, n, c);
        if (u_charType(c) == U_NON_SPACING_MARK)
            continue;
        out += static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT));
    }
    return out;
}

// "*" matches any run of characters, "?" exactly one; the whole text must match.
bool wildcardMatch(std::u32string_view text, std::u32string_view pattern)
{
    std::size_t t = 0, p = 0;
    std::size_t starAt = std::u32string_view::npos, resumeAt = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == U'?' || (pattern[p] != U'*' && pattern[p] == text[t]))) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == U'*') {
            starAt = p++;
            resumeAt = t;
        } else if (starAt != std::u32string_view::npos) {
            p = starAt + 1;
            t = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == U'*')
        ++p;
    return p == pattern.size();
}

std::vector<fd::Value> matching(std::span<const fd::Value> array, std::string_view key,
                                const std::function<bool(const fd::Value&)>& test)
{
    std::vector<fd::Value> out;
    for (const fd::Value& element : array) {
        if (test(NSArrayItem::valueForKey(element, key)))
            out.push_back(element);
    }
    return out;
}

} // namespace

fd::Value NSArrayItem::valueForKey(const fd::Value& element, std::string_view key)
{
    if (element.isDictionary())
        return element[key];
    if (!element.isObject())
        return fd::Value();
    const fd::Ref<fd::Object> object = element.object();
    const fd::Class* cls = object ? object->objectClass() : nullptr;
    const fd::Property* property = cls ? cls->findProperty(key) : nullptr;
    return property ? property->get(*object) : fd::Value();
}

std::vector<fd::Value> NSArrayItem::getArray(std::span<const fd::Value> array, std::string_view key,
                                             std::string_view value)
{
    const std::u32string pattern = U"*" + folded(value) + U"*";
    return matching(array, key,
                    [&](const fd::Value& v) { return v.isText() && wildcardMatch(folded(v.text()), pattern); });
}

std::vector<fd::Value> NSArrayItem::getArrayWithInt(std::span<const fd::Value> array, std::string_view key,
                                                    std::int64_t intValue)
{
    return matching(array, key, [&](const fd::Value& v) {
        if (v.isInt() || v.isBool())
            return v.longLongValue() == intValue;
        if (v.isUInt())
            return intValue >= 0 && v.asUInt() == static_cast<std::uint64_t>(intValue);
        return v.isDouble() && v.asDouble() == static_cast<double>(intValue);
    });
}

std::vector<fd::Value> NSArrayItem::getArrayWithRange(std::span<const fd::Value> array, std::string_view key,
                                                      std::int64_t minValue, std::int64_t maxValue)
{
    return matching(array, key, [&](const fd::Value& v) {
        if (!v.isNumber())
            return false;
        const double d = v.doubleValue();
        return d >= static_cast<double>(minValue) && d <= static_cast<double>(maxValue);
    });
}

} // namespace tov
