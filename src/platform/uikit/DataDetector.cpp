// Web addresses and phone numbers in plain text, found by one scan.
#include "uikit/DataDetector.h"

#include "foundation/URL.h"

#include <cctype>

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

// Printable ASCII but space, quotes and angle brackets: what an address written in text holds.
bool inAddress(char c)
{
    return c > ' ' && c < 0x7f && c != '"' && c != '<' && c != '>' && c != '\'';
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
    std::size_t end = at + scheme;
    while (end < text.size()) {
        if (static_cast<unsigned char>(text[end]) < 0x80) {
            if (!inAddress(text[end]))
                break;
            ++end;
            continue;
        }
        // Addresses are written in every script: its letters and digits go
        // on, its spaces and punctuation end the address as ASCII ones do.
        const fd::text::Character c = fd::text::characterAt(text, end);
        if (!fd::text::isAlphanumeric(c.codePoint))
            break;
        end += c.bytes;
    }
    // Punctuation closing the sentence is not part of the address.
    while (end > at + scheme && std::string_view(".,;:!?)]}").find(text[end - 1]) != std::string_view::npos)
        --end;
    return end > at + scheme ? end : at;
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
