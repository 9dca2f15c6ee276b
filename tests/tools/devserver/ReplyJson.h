// Reading a server reply in a test: the decoded JSON, values by JSON pointer
// ("/Error/ErrCode", "/Obj/Roles/0/RoleID") and the keys of an object in
// their written order.
#pragma once

#include "foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov::testing {

class ReplyJson {
public:
    explicit ReplyJson(std::string_view text);

    // False when the text is not JSON.
    bool ok() const { return ok_; }
    const fd::Value& root() const { return root_; }

    // The value at the pointer; nil when it names nothing.
    fd::Value at(std::string_view pointer) const;
    // nullopt when the pointer names nothing or a value of another kind.
    std::optional<std::string> text(std::string_view pointer) const;
    std::optional<std::int64_t> number(std::string_view pointer) const;
    std::optional<bool> flag(std::string_view pointer) const;
    // The number of elements of an array, or nullopt.
    std::optional<std::size_t> count(std::string_view pointer) const;
    // The keys of an object in order; empty when it is not one.
    std::vector<std::string> keys(std::string_view pointer) const;

private:
    fd::Value root_;
    bool ok_ = false;
};

} // namespace tov::testing
