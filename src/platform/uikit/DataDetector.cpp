// Web addresses and phone numbers in plain text, found by one scan.
#include "uikit/DataDetector.h"

#include "foundation/URL.h"
#include "foundation/WrittenAddress.h"

#include <cctype>
#include <utility>

namespace tov::ui {

namespace {

bool isAsciiAlnum(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix)
{
    return text.size() - at >= prefix.size() && fd::text::caseInsensitiveEquals(text.substr(at, prefix.size()), prefix);
}

// The end of an address starting at `at`, or `at` when none starts there.
std::size_t addressEnd(std::string_view text, std::size_t at)
{
    std::size_t scheme = 0;
    for (std::string_view prefix : {"http://", "https://", "www."}) {
        if (startsWithNoCase(text, at, prefix))
            scheme = prefix.size();
    }
    if (scheme == 0 || (at > 0 && isAsciiAlnum(text[at - 1])))
        return at;
    return at + fd::writtenAddressLength(text.substr(at), scheme);
}

// The number written in the digits from `at` (at most `most` of them), and where they end.
std::pair<int, std::size_t> numberAt(std::string_view text, std::size_t at, std::size_t most)
{
    int value = 0;
    std::size_t end = at;
    for (; end < text.size() && end - at < most && isDigit(text[end]); ++end)
        value = value * 10 + (text[end] - '0');
    return {value, end};
}

// The end of a date starting at `at` (yyyy-mm-dd, yyyy/mm/dd or yyyy.mm.dd,
// one or two digits of month and day), or `at`: its digits and dashes are
// no phone number.
std::size_t dateEnd(std::string_view text, std::size_t at)
{
    if (at > 0 && isAsciiAlnum(text[at - 1]))
        return at;
    const auto [year, yearEnd] = numberAt(text, at, 4);
    if (yearEnd - at != 4 || year < 1000 || year > 2999 || yearEnd >= text.size() ||
        std::string_view("-/.").find(text[yearEnd]) == std::string_view::npos)
        return at;
    const char separator = text[yearEnd];
    const auto [month, monthEnd] = numberAt(text, yearEnd + 1, 2);
    if (monthEnd == yearEnd + 1 || month < 1 || month > 12 || monthEnd >= text.size() || text[monthEnd] != separator)
        return at;
    const auto [day, dayEnd] = numberAt(text, monthEnd + 1, 2);
    if (dayEnd == monthEnd + 1 || day < 1 || day > 31 || (dayEnd < text.size() && isDigit(text[dayEnd])))
        return at;
    return dayEnd;
}

// The end of a phone number starting at `at`, or `at` when none starts there.
std::size_t phoneEnd(std::string_view text, std::size_t at, std::string& digits)
{
    if (at > 0 && (isAsciiAlnum(text[at - 1]) || text[at - 1] == '+'))
        return at;
    std::size_t end = at;
    digits.clear();
    if (text[end] == '+')
        digits += text[end++];
    if (end >= text.size() || !isDigit(text[end]))
        return at;
    std::size_t count = 0;
    while (end < text.size() &&
           (isDigit(text[end]) || (text[end] == '-' && end + 1 < text.size() && isDigit(text[end + 1])))) {
        if (isDigit(text[end])) {
            digits += text[end];
            ++count;
        }
        ++end;
    }
    if (end < text.size() && isAsciiAlnum(text[end]))
        return at;
    return count >= 7 && count <= 15 ? end : at;
}

} // namespace

std::vector<DetectedData> detectData(std::string_view text, UIDataDetectorTypes types)
{
    std::vector<DetectedData> found;
    const bool links = any(types & UIDataDetectorTypes::Link);
    const bool phones = any(types & UIDataDetectorTypes::PhoneNumber);
    std::string digits;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = links ? addressEnd(text, at) : at;
        std::string url;
        if (end > at) {
            const std::string_view address = text.substr(at, end - at);
            // What a tap opens is a URL: the address's characters beyond ASCII in their URL form.
            const std::optional<fd::URL> parsed = fd::URL::parseInternational(
                startsWithNoCase(address, 0, "www.") ? "http://" + std::string(address) : std::string(address));
            if (parsed)
                url = parsed->absoluteString();
            else
                end = at;
        } else if (phones && (text[at] == '+' || isDigit(text[at]))) {
            if (const std::size_t date = dateEnd(text, at); date > at) {
                at = date;
                continue;
            }
            end = phoneEnd(text, at, digits);
            url = "tel:" + digits;
        }
        if (end == at) {
            ++at;
            continue;
        }
        const std::uint32_t from = fd::text::utf16Index(text, at);
        found.push_back({{from, fd::text::utf16Index(text, end) - from}, std::move(url)});
        at = end;
    }
    return found;
}

} // namespace tov::ui
