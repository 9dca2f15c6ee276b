// Web addresses and phone numbers in plain text, found by one scan.
#include "uikit/DataDetector.h"

#include "foundation/URL.h"
#include "foundation/WrittenAddress.h"
#include "foundation/WrittenPhoneNumber.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace tov::ui {

namespace {

bool isAsciiAlnum(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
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

} // namespace

std::vector<DetectedData> detectData(std::string_view text, UIDataDetectorTypes types)
{
    std::vector<DetectedData> found;
    const bool links = any(types & UIDataDetectorTypes::Link);
    const bool phones = any(types & UIDataDetectorTypes::PhoneNumber);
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
        } else if (phones) {
            const fd::WrittenNumber number = fd::writtenNumberAt(text, at);
            if (!number.phone) {
                // Digits that are no phone number (a date, a longer run) are passed whole.
                at = std::max(number.end, at + 1);
                continue;
            }
            end = number.end;
            url = "tel:" + number.digits;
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
