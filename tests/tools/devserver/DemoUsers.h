// Users and classes of the devserver's demo school, as the flow tests name them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tov::testing::demo {

inline constexpr std::int64_t kPrincipal = 1001;
inline constexpr std::int64_t kClass11Teacher = 1002;
inline constexpr std::int64_t kClass12Teacher = 1004;
inline constexpr std::int64_t kClass11Parent = 2001;
inline constexpr std::int64_t kOtherClass11Parent = 2002;
inline constexpr std::int64_t kClass12Parent = 2003;
inline constexpr std::int64_t kClass13Parent = 2004;
inline constexpr std::int64_t kClass12Student = 3001;
inline constexpr std::int64_t kClass11 = 11;
inline constexpr std::int64_t kClass12 = 12;

// The keys of an organization record in full.
inline const std::vector<std::string> kWholeOrganizationKeys = {
    "O_Description", "O_ParentID", "O_ChildType", "O_SchoolID", "O_Code", "O_RootID", "DateModified", "O_IsDelete",
    "CreateOn", "O_ShowOrder", "O_Depth", "OrganizationID", "O_ChildCount", "O_Type", "O_Name", "O_IsShow"};

} // namespace tov::testing::demo
