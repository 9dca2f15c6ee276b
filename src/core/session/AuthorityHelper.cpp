// Role checks over the role codes.
#include "core/session/AuthorityHelper.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <optional>

namespace tov {

namespace {

// The role code as a whole number. Reading anything else as 0 would make a
// role without a code a teaching role.
std::optional<std::int64_t> roleCode(const fd::Value& id)
{
    switch (id.kind()) {
    case fd::Kind::Int: return id.asInt();
    case fd::Kind::UInt:
        // Codes above INT64_MAX would turn negative in the cast and so pass the "below 7" test.
        if (id.asUInt() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return static_cast<std::int64_t>(id.asUInt());
    case fd::Kind::Double: {
        double d = id.asDouble();
        // Up to 9.0e15, just under 2^53, a double holds every whole number exactly: 7.0 gives 7,
        // while 7.5, NaN and infinity give no code.
        if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.0e15)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    case fd::Kind::Text: {
        std::string_view text = id.text();
        std::int64_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be the number: "10" gives 10, but "10a" and " 10" give no code.
        if (error != std::errc() || end != text.data() + text.size() || text.empty())
            return std::nullopt;
        return value;
    }
    default: return std::nullopt;
    }
}

// An empty list of roles answers false, and null entries are skipped.
bool anyRole(AuthorityHelper::Roles roles, const std::function<bool(std::int64_t)>& inGroup)
{
    return std::any_of(roles.begin(), roles.end(), [&](const fd::Ref<UserLoginResponseRoles>& role) {
        if (!role)
            return false;
        std::optional<std::int64_t> code = roleCode(role->RoleID);
        return code && inGroup(*code);
    });
}

template <std::size_t N> bool isOneOf(const std::array<std::int64_t, N>& group, std::int64_t code)
{
    return std::find(group.begin(), group.end(), code) != group.end();
}

} // namespace

// Code 6 passes and 7 does not.
bool AuthorityHelper::checkTeachRight(Roles roles)
{
    return anyRole(roles, [](std::int64_t code) { return code < TeachRightRoles; });
}

// Code 10 stands in both groups, so one role with it answers true here and in checkSecondaryRight;
// 7 counts only here and 9 only there.
bool AuthorityHelper::checkStudentRight(Roles roles)
{
    return anyRole(roles, [](std::int64_t code) { return isOneOf(StudentRightRoles, code); });
}

bool AuthorityHelper::checkSecondaryRight(Roles roles)
{
    return anyRole(roles, [](std::int64_t code) { return isOneOf(SecondaryRightRoles, code); });
}

} // namespace tov
