// Phone numbers written in text.
#include "foundation/WrittenPhoneNumber.h"

#include <cctype>
#include <utility>

namespace tov::fd {

namespace {

constexpr std::size_t kShortestPhoneNumber = 7;
constexpr std::size_t kLongestPhoneNumber = 15;

bool isDigitByte(char c)
{
    return c >= '0' && c <= '9';
}

bool isWordByte(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// The number written in the digits from `at` (at most `most` of them), and where they end.
std::pair<int, std::size_t> numberAt(std::string_view text, std::size_t at, std::size_t most)
{
    int value = 0;
    std::size_t end = at;
    for (; end < text.size() && end - at < most && isDigitByte(text[end]); ++end)
        value = value * 10 + (text[end] - '0');
    return {value, end};
}

// The end of a date starting at `at` (yyyy-mm-dd, yyyy/mm/dd or yyyy.mm.dd,
// one or two digits of month and day), or `at`.
std::size_t dateEnd(std::string_view text, std::size_t at)
{
    const auto [year, yearEnd] = numberAt(text, at, 4);
    if (yearEnd - at != 4 || year < 1000 || year > 2999 || yearEnd >= text.size() ||
        std::string_view("-/.").find(text[yearEnd]) == std::string_view::npos)
        return at;
    const char separator = text[yearEnd];
    const auto [month, monthEnd] = numberAt(text, yearEnd + 1, 2);
    if (monthEnd == yearEnd + 1 || month < 1 || month > 12 || monthEnd >= text.size() || text[monthEnd] != separator)
        return at;
    const auto [day, dayEnd] = numberAt(text, monthEnd + 1, 2);
    if (dayEnd == monthEnd + 1 || day < 1 || day > 31 || (dayEnd < text.size() && isDigitByte(text[dayEnd])))
        return at;
    return dayEnd;
}

} // namespace

WrittenNumber writtenNumberAt(std::string_view text, std::size_t at)
{
    WrittenNumber number{at, false, {}};
    if (at >= text.size() || (text[at] != '+' && !isDigitByte(text[at])) ||
        (at > 0 && (isWordByte(text[at - 1]) || text[at - 1] == '+')))
        return number;
    if (const std::size_t date = dateEnd(text, at); date > at) {
        number.end = date;
        return number;
    }
    std::size_t end = at;
    const bool international = text[end] == '+';
    if (international)
        number.digits += text[end++];
    if (end >= text.size() || !isDigitByte(text[end]))
        return number;
    std::size_t count = 0;
    while (end < text.size()) {
        if (isDigitByte(text[end])) {
            number.digits += text[end++];
            ++count;
            continue;
        }
        if (end + 1 >= text.size() || !isDigitByte(text[end + 1]))
            break;
        if (text[end] == '-') {
            ++end;
            continue;
        }
        if (text[end] != ' ' || !international)
            break;
        // A group after a space is the number's only while the number stays
        // one: "+86 138 0013 8000 2021年" is the number and a year.
        const std::size_t group = numberAt(text, end + 1, kLongestPhoneNumber + 1).second - (end + 1);
        if (count + group > kLongestPhoneNumber)
            break;
        ++end;
    }
    number.end = end;
    number.phone =
        count >= kShortestPhoneNumber && count <= kLongestPhoneNumber && (end == text.size() || !isWordByte(text[end]));
    return number;
}

} // namespace tov::fd
