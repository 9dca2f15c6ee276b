// Form-value checks.
#include "core/text/NSStrUtil.h"

#include "foundation/Text.h"

namespace tov {

bool NSStrUtil::notEmptyOrNull(const fd::Value& value)
{
    if (value.isNilOrNull())
        return false;
    // Numbers, containers and other values count as filled in, even a zero or an empty array.
    if (!value.isText())
        return true;
    // " (null) " counts as empty after trimming. The comparison is case-sensitive, so "NULL"
    // counts as content.
    const std::string_view trimmed = fd::text::trim(value.text(), fd::text::CharacterSet::WhitespaceAndNewlines);
    return !trimmed.empty() && trimmed != "null" && trimmed != "(null)";
}

bool NSStrUtil::isEmptyOrNull(const fd::Value& value)
{
    return !notEmptyOrNull(value);
}

std::string NSStrUtil::trimString(std::string_view text)
{
    return std::string(fd::text::trim(text, fd::text::CharacterSet::WhitespaceAndNewlines));
}

// The pattern ^1(3[0-9]|5[0-35-9]|8[0125-9]|7[0-9])\d{8}$, matched by hand.
bool NSStrUtil::isMobileNumber(std::string_view text)
{
    // The length test comes first, so the reads of text[0] to text[2] below stay in bounds.
    if (text.size() != 11 || text[0] != '1')
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    // All characters are known to be digits here, so the cases need only name the excluded ones:
    // 154 and 183 fail, 155 and 188 pass.
    const char third = text[2];
    switch (text[1]) {
    case '3':
    case '7': return true;
    case '5': return third != '4';
    case '8': return third != '3' && third != '4';
    default: return false;
    }
}

std::string NSStrUtil::makeNode(std::string_view text)
{
    std::string out = "<node>";
    // Each input character is escaped once in a single pass, so the "&" of an added "&lt;" is not
    // escaped again.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c; break;
        }
    }
    return out + "</node>";
}

} // namespace tov
