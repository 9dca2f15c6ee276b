// The role questions screens ask of the current user's roles: teacher,
// student, secondary school.
#pragma once

#include "model/user/UserLoginResponse.h"

#include <array>
#include <cstdint>
#include <span>

namespace tov {

// Role codes below this one are teaching roles.
inline constexpr std::int64_t TeachRightRoles = 7;
inline constexpr std::array<std::int64_t, 2> StudentRightRoles{7, 10};
inline constexpr std::array<std::int64_t, 2> SecondaryRightRoles{9, 10};

class AuthorityHelper {
public:
    AuthorityHelper() = delete;

    using Roles = std::span<const fd::Ref<UserLoginResponseRoles>>;

    // Each answers whether some role's code is in the group. A role whose code
    // is missing or not a whole number belongs to no group.
    static bool checkTeachRight(Roles roles);
    static bool checkStudentRight(Roles roles);
    static bool checkSecondaryRight(Roles roles);
};

} // namespace tov
