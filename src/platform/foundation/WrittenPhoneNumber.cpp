// Phone numbers written in text.
#include "foundation/WrittenPhoneNumber.h"

#include <cctype>
#include <utility>
#include <vector>

namespace tov::fd {

namespace {

constexpr std::size_t kShortestPhoneNumber = 7;
constexpr std::size_t kLongestPhoneNumber = 15;
// The longest extension a switchboard gives.
constexpr std::size_t kLongestExtension = 6;

bool isDigitByte(char c)
{
    return c >= '0' && c <= '9';
}

bool isWordByte(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// Where the run of digits from `at` ends.
std::size_t digitsEnd(std::string_view text, std::size_t at)
{
    while (at < text.size() && isDigitByte(text[at]))
        ++at;
    return at;
}

// Nothing joins the text at `end` to what was read before it.
bool standsApart(std::string_view text, std::size_t end)
{
    return end == text.size() || !isWordByte(text[end]);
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

// The end of a year written from `at` (four digits, 1000 to 2999), or `at`.
std::size_t yearEnd(std::string_view text, std::size_t at)
{
    const auto [year, end] = numberAt(text, at, 4);
    return end - at == 4 && year >= 1000 && year <= 2999 ? end : at;
}

// The end of a date starting at `at` (yyyy-mm-dd, yyyy/mm/dd or yyyy.mm.dd,
// one or two digits of month and day), or `at`.
std::size_t dateEnd(std::string_view text, std::size_t at)
{
    const std::size_t afterYear = yearEnd(text, at);
    if (afterYear == at || afterYear >= text.size() ||
        std::string_view("-/.").find(text[afterYear]) == std::string_view::npos)
        return at;
    const char separator = text[afterYear];
    const auto [month, monthEnd] = numberAt(text, afterYear + 1, 2);
    if (monthEnd == afterYear + 1 || month < 1 || month > 12 || monthEnd >= text.size() || text[monthEnd] != separator)
        return at;
    const auto [day, dayEnd] = numberAt(text, monthEnd + 1, 2);
    if (dayEnd == monthEnd + 1 || day < 1 || day > 31 || (dayEnd < text.size() && isDigitByte(text[dayEnd])))
        return at;
    return dayEnd;
}

// A run of digits joined by single hyphens: where each group of digits begins and ends.
struct DigitGroup {
    std::size_t begin;
    std::size_t end;
    std::size_t size() const { return end - begin; }
};

std::vector<DigitGroup> hyphenatedGroups(std::string_view text, std::size_t at)
{
    std::vector<DigitGroup> groups;
    for (;;) {
        groups.push_back({at, digitsEnd(text, at)});
        at = groups.back().end;
        if (at + 1 >= text.size() || text[at] != '-' || !isDigitByte(text[at + 1]))
            return groups;
        ++at;
    }
}

// How many of the groups the written shape of a phone number takes from the
// first; 0 when they begin no such shape.
std::size_t dialableGroups(std::string_view text, const std::vector<DigitGroup>& groups)
{
    const std::string_view first = text.substr(groups[0].begin, groups[0].size());
    const std::size_t count = groups.size();
    if (count >= 2 && first[0] == '0' && (first.size() == 3 || first.size() == 4) &&
        (groups[1].size() == 7 || groups[1].size() == 8))
        return 2;
    const bool service = first == "400" || first == "800";
    if (count >= 3 && service && groups[1].size() == 3 && groups[2].size() == 4)
        return 3;
    if (count >= 2 && service && groups[1].size() == 7)
        return 2;
    if (count >= 3 && first.size() == 3 && first[0] == '1' && first[1] >= '3' && groups[1].size() == 4 &&
        groups[2].size() == 4)
        return 3;
    if (first.size() >= kShortestPhoneNumber && first.size() <= kLongestPhoneNumber)
        return 1;
    return 0;
}

// A number without "+": a shape of groups, maybe an extension after it, and
// nothing else joined to it.
WrittenNumber nationalNumberAt(std::string_view text, std::size_t at)
{
    const std::vector<DigitGroup> groups = hyphenatedGroups(text, at);
    WrittenNumber number{groups.back().end, false, {}};
    const std::size_t dialable = dialableGroups(text, groups);
    const std::size_t rest = groups.size() - dialable;
    if (dialable == 0 || rest > 1 || (rest == 1 && groups.back().size() > kLongestExtension) ||
        !standsApart(text, number.end))
        return number;
    number.end = groups[dialable - 1].end;
    number.phone = true;
    for (std::size_t i = 0; i < dialable; ++i)
        number.digits += text.substr(groups[i].begin, groups[i].size());
    return number;
}

// A single hyphen or space at `at` joins the group of digits after it.
bool joinsGroup(std::string_view text, std::size_t at)
{
    return at + 1 < text.size() && (text[at] == '-' || text[at] == ' ') && isDigitByte(text[at + 1]);
}

// A number led by "+": its groups parted by single hyphens or spaces.
WrittenNumber internationalNumberAt(std::string_view text, std::size_t at)
{
    WrittenNumber number{at, false, {}};
    std::string digits = "+";
    std::size_t end = at + 1;
    if (end >= text.size() || !isDigitByte(text[end]))
        return number;
    std::size_t count = 0;
    while (end < text.size()) {
        if (isDigitByte(text[end])) {
            digits += text[end++];
            ++count;
            continue;
        }
        if (!joinsGroup(text, end))
            break;
        // A group after a space is the number's only while the number stays
        // one. A year there, alone or starting a date or a range, is the
        // text's ("+86 138 0013 8000 2021年", "... 2021-2022年"); any other
        // group, or more groups after the year, make the run longer than a
        // number: none, so that no digits of the run are taken for it.
        const std::size_t groupEnd = digitsEnd(text, end + 1);
        if (text[end] == ' ' && count + (groupEnd - (end + 1)) > kLongestPhoneNumber) {
            const bool runGoesOn = joinsGroup(text, groupEnd) && text[groupEnd] == ' ';
            if (yearEnd(text, end + 1) == groupEnd && !runGoesOn)
                break;
            for (end = groupEnd; joinsGroup(text, end);)
                end = digitsEnd(text, end + 1);
            number.end = end;
            return number;
        }
        ++end;
    }
    number.end = end;
    number.phone = count >= kShortestPhoneNumber && count <= kLongestPhoneNumber && standsApart(text, end);
    if (number.phone)
        number.digits = std::move(digits);
    return number;
}

} // namespace

WrittenNumber writtenNumberAt(std::string_view text, std::size_t at)
{
    if (at >= text.size() || (text[at] != '+' && !isDigitByte(text[at])) ||
        (at > 0 && (isWordByte(text[at - 1]) || text[at - 1] == '+')))
        return {at, false, {}};
    if (const std::size_t date = dateEnd(text, at); date > at)
        return {date, false, {}};
    if (text[at] == '+')
        return internationalNumberAt(text, at);
    return nationalNumberAt(text, at);
}

} // namespace tov::fd
