// Test-side reply reading over simdjson.
#include "tools/devserver/ReplyJson.h"

namespace tov::testing {

ReplyJson::ReplyJson(std::string_view text)
{
    ok_ = parser_.parse(simdjson::padded_string(text)).get(root_) == simdjson::SUCCESS;
}

std::optional<std::string> ReplyJson::text(std::string_view pointer) const
{
    std::string_view value;
    if (!ok_ || root_.at_pointer(pointer).get(value) != simdjson::SUCCESS)
        return std::nullopt;
    return std::string(value);
}

std::optional<std::int64_t> ReplyJson::number(std::string_view pointer) const
{
    std::int64_t value = 0;
    if (!ok_ || root_.at_pointer(pointer).get(value) != simdjson::SUCCESS)
        return std::nullopt;
    return value;
}

std::optional<bool> ReplyJson::flag(std::string_view pointer) const
{
    bool value = false;
    if (!ok_ || root_.at_pointer(pointer).get(value) != simdjson::SUCCESS)
        return std::nullopt;
    return value;
}

std::optional<std::size_t> ReplyJson::count(std::string_view pointer) const
{
    simdjson::dom::array array;
    if (!ok_ || root_.at_pointer(pointer).get(array) != simdjson::SUCCESS)
        return std::nullopt;
    return array.size();
}

std::vector<std::string> ReplyJson::keys(std::string_view pointer) const
{
    simdjson::dom::object object;
    if (!ok_ || root_.at_pointer(pointer).get(object) != simdjson::SUCCESS)
        return {};
    std::vector<std::string> out;
    for (auto field : object)
        out.emplace_back(field.key);
    return out;
}

} // namespace tov::testing
