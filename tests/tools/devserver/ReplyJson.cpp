// Test-side reply reading over the foundation's JSON.
#include "tools/devserver/ReplyJson.h"

#include "foundation/JsonSerialization.h"
#include "foundation/Text.h"

#include <charconv>

namespace tov::testing {

// Parses a reply once and then looks up values by walking a pointer from the root. The typed
// readers all go through at() and check the kind of what it returns, so a wrong type and a missing
// value look the same to a test. A failed parse leaves the root nil and ok() false.
ReplyJson::ReplyJson(std::string_view text)
{
    fd::ErrorOr<fd::Value> parsed = fd::JsonSerialization::parse(text);
    ok_ = parsed.ok();
    if (ok_)
        root_ = std::move(*parsed);
}

fd::Value ReplyJson::at(std::string_view pointer) const
{
    fd::Value current = root_;
    if (pointer.empty())
        return current;
    // The leading slash is cut off first, so "/List/0/O_Name" gives the steps List, 0 and O_Name.
    std::vector<std::string_view> tokens = fd::text::split(pointer.substr(1), "/");
    for (std::string_view token : tokens) {
        // Objects are tried before the token is read as a number, so "0" is a key in an object and
        // an index in an array.
        if (current.isDictionary()) {
            current = current[token];
            continue;
        }
        std::size_t index = 0;
        auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
        // The whole token must be digits: "1x" stops early and gives nil, as does a step into a
        // plain value.
        if (!current.isArray() || ec != std::errc() || end != token.data() + token.size())
            return fd::Value();
        current = current[index];
    }
    return current;
}

std::optional<std::string> ReplyJson::text(std::string_view pointer) const
{
    fd::Value value = at(pointer);
    return value.isText() ? std::optional<std::string>(value.text()) : std::nullopt;
}

std::optional<std::int64_t> ReplyJson::number(std::string_view pointer) const
{
    fd::Value value = at(pointer);
    return value.isInt() ? std::optional<std::int64_t>(value.asInt()) : std::nullopt;
}

std::optional<bool> ReplyJson::flag(std::string_view pointer) const
{
    fd::Value value = at(pointer);
    return value.isBool() ? std::optional<bool>(value.boolValue()) : std::nullopt;
}

std::optional<std::size_t> ReplyJson::count(std::string_view pointer) const
{
    fd::Value value = at(pointer);
    return value.isArray() ? std::optional<std::size_t>(value.size()) : std::nullopt;
}

std::vector<std::string> ReplyJson::keys(std::string_view pointer) const
{
    fd::Value value = at(pointer);
    return value.isDictionary() ? value.keys() : std::vector<std::string>();
}

} // namespace tov::testing
