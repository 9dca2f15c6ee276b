// Response facts derived from the header fields.
#include "network/HTTPURLResponse.h"

#include "foundation/Text.h"

#include <charconv>

namespace tov::net {

// Answers questions about a received response from the header fields it was built with. Nothing is
// cached: each of the three derived facts looks its field up again and parses a local copy, so the
// views used while parsing must not outlive the call. Missing or unusable fields give a fallback
// value instead of an error.
HTTPURLResponse::HTTPURLResponse(std::string url, long statusCode, HTTPHeaderFields headers)
    : url_(std::move(url)), statusCode_(statusCode), headers_(std::move(headers))
{
}

std::int64_t HTTPURLResponse::expectedContentLength() const
{
    auto value = valueForHTTPHeaderField("Content-Length");
    if (!value)
        return -1;
    // The view points into `value`, which therefore has to stay alive until parsing ends.
    std::string_view digits = fd::text::trim(*value, fd::text::CharacterSet::Whitespace);
    std::int64_t length = -1;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
    // The whole text must be one number: " 42 " gives 42, while "42x" stops early, "-5" is
    // negative and a value beyond 64 bits sets `ec`, so these give -1.
    if (ec != std::errc() || end != digits.data() + digits.size() || length < 0)
        return -1;
    return length;
}

std::string HTTPURLResponse::mimeType() const
{
    auto value = valueForHTTPHeaderField("Content-Type");
    if (!value)
        return {};
    std::string_view type = *value;
    type = type.substr(0, type.find(';'));
    return fd::text::asciiLowercase(fd::text::trim(type, fd::text::CharacterSet::Whitespace));
}

std::optional<std::string> HTTPURLResponse::textEncodingName() const
{
    auto value = valueForHTTPHeaderField("Content-Type");
    if (!value)
        return std::nullopt;
    std::string_view rest = *value;
    for (std::size_t semicolon = rest.find(';'); semicolon != std::string_view::npos; semicolon = rest.find(';')) {
        // Moving past the semicolon before any test lets `continue` go on to the next parameter.
        rest = rest.substr(semicolon + 1);
        std::string_view parameter = fd::text::trim(rest.substr(0, rest.find(';')), fd::text::CharacterSet::Whitespace);
        std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos ||
            !fd::text::caseInsensitiveEquals(fd::text::trim(parameter.substr(0, equals), fd::text::CharacterSet::Whitespace),
                                             "charset"))
            continue;
        std::string_view name = fd::text::trim(parameter.substr(equals + 1), fd::text::CharacterSet::Whitespace);
        // The size test keeps a lone quote, which is both front and back, from making size() - 2
        // wrap around.
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
            name = name.substr(1, name.size() - 2);
        if (name.empty())
            return std::nullopt;
        return std::string(name);
    }
    return std::nullopt;
}

} // namespace tov::net
