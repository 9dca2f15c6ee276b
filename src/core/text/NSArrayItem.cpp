// List filters: a wildcard match over case- and diacritic-folded code points, and number comparisons.
#include "core/text/NSArrayItem.h"

#include "foundation/Runtime.h"
#include "foundation/Text.h"

#include <functional>

namespace tov {

namespace {

// "*" matches any run of characters, "?" exactly one; the whole text must match.
bool wildcardMatch(std::u32string_view text, std::u32string_view pattern)
{
    std::size_t t = 0, p = 0;
    // starAt is the last "*" met and resumeAt the text position where the part after it was last
    // tried. One saved star is enough: a later star replaces it, as whatever matched before that
    // need not be tried again.
    std::size_t starAt = std::u32string_view::npos, resumeAt = 0;
    while (t < text.size()) {
        // A "*" in the pattern is kept out of the literal comparison, so it stays a wildcard even
        // where the text itself holds a "*".
        if (p < pattern.size() && (pattern[p] == U'?' || (pattern[p] != U'*' && pattern[p] == text[t]))) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == U'*') {
            starAt = p++;
            resumeAt = t;
        } else if (starAt != std::u32string_view::npos) {
            // On a mismatch the last star takes one more character and the rest is tried again.
            // With text "aab" and pattern "*ab", "a" matches at 0, "b" fails at 1, so t goes back
            // to 1 and "ab" matches there.
            p = starAt + 1;
            t = ++resumeAt;
        } else {
            return false;
        }
    }
    // Stars left over at the end match an empty run; any other leftover means the text was too
    // short.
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
    // A null reference, a missing class and an undeclared property all end as nil, which the three
    // filters reject.
    const fd::Class* cls = object ? object->objectClass() : nullptr;
    const fd::Property* property = cls ? cls->findProperty(key) : nullptr;
    return property ? property->get(*object) : fd::Value();
}

std::vector<fd::Value> NSArrayItem::getArray(std::span<const fd::Value> array, std::string_view key,
                                             std::string_view value)
{
    // The added stars turn the whole-text match into a "contains" match. An empty value gives
    // "**", which matches every text, the empty one included.
    const std::u32string pattern = U"*" + fd::text::foldCaseAndDiacritics(value) + U"*";
    return matching(array, key, [&](const fd::Value& v) {
        return v.isText() && wildcardMatch(fd::text::foldCaseAndDiacritics(v.text()), pattern);
    });
}

std::vector<fd::Value> NSArrayItem::getArrayWithInt(std::span<const fd::Value> array, std::string_view key,
                                                    std::int64_t intValue)
{
    return matching(array, key, [&](const fd::Value& v) {
        if (v.isInt() || v.isBool())
            return v.longLongValue() == intValue;
        // The sign test must come before the cast, since -1 cast to unsigned would equal
        // 18446744073709551615.
        if (v.isUInt())
            return intValue >= 0 && v.asUInt() == static_cast<std::uint64_t>(intValue);
        // Only a whole double can match: 5.0 equals 5, 5.5 does not.
        return v.isDouble() && v.asDouble() == static_cast<double>(intValue);
    });
}

std::vector<fd::Value> NSArrayItem::getArrayWithRange(std::span<const fd::Value> array, std::string_view key,
                                                      std::int64_t minValue, std::int64_t maxValue)
{
    return matching(array, key, [&](const fd::Value& v) {
        if (!v.isNumber())
            return false;
        // Both bounds are inclusive. The comparison is in doubles, so integers beyond 2^53 may be
        // rounded first, and a NaN matches no range.
        const double d = v.doubleValue();
        return d >= static_cast<double>(minValue) && d <= static_cast<double>(maxValue);
    });
}

} // namespace tov
