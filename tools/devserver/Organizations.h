// Schools, classes and chat groups as the server keeps them: reading them,
// their members, their records in replies, and making and removing groups.
#pragma once

#include "devserver/Database.h"
#include "devserver/Sql.h"
#include "foundation/Date.h"
#include "foundation/Error.h"
#include "foundation/Value.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tov::devserver {

// "O_Type".
enum OrganizationType : int {
    kOrganizationSchool = 1,
    kOrganizationClass = 2,
    kOrganizationGroup = 3,
};

struct OrganizationRow {
    std::int64_t id = 0;
    std::int64_t parentId = 0;
    std::int64_t schoolId = 0;
    std::int64_t type = 0;
    std::int64_t childType = 0;
    std::int64_t depth = 0;
    std::int64_t showOrder = 0;
    std::int64_t childCount = 0;
    std::int64_t ownerUserId = 0;
    std::string code;
    std::string name;
    std::string description;
    bool isShow = false;
    bool isDelete = false;
    std::string createdOn;
    std::string modifiedOn;
};

// Which organization record a reply carries: the whole one, or the one
// without "O_SchoolID" (login, user by login name, user groups).
enum class OrganizationShape { Whole, WithoutSchoolId };

fd::Value organizationRecord(const OrganizationRow& organization, OrganizationShape shape);

// The columns that organizationFrom reads, for "SELECT <these> FROM organizations o ...".
extern const Sql kOrganizationColumns;
OrganizationRow organizationFrom(const Query& row, int firstColumn);

// nullopt for an unknown or deleted organization.
fd::ErrorOr<std::optional<OrganizationRow>> findOrganization(Database& db, std::int64_t id);
// The users an organization reaches, by id: every user of a school, the
// members of a class or of a group.
fd::ErrorOr<std::vector<std::int64_t>> organizationMemberIds(Database& db, const OrganizationRow& organization);

// Whether the school's switches let users publish and comment in the space
// feed ("C_CanPunlish"); a school without switches does not.
fd::ErrorOr<bool> schoolCanPublish(Database& db, std::int64_t schoolId);

// A new group of `ownerId` with the members given (the owner among them);
// the group's id.
fd::ErrorOr<std::int64_t> createGroup(Database& db, std::int64_t ownerId, std::int64_t schoolId, std::string_view name,
                                      std::span<const std::int64_t> memberIds, fd::Date when);

} // namespace tov::devserver
