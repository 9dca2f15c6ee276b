// Users as the replies carry them: the stored user with its roles and
// organizations, read from the database and written as JSON records.
#pragma once

#include "devserver/Database.h"
#include "foundation/Error.h"
#include "foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tov::devserver {

struct RoleRow {
    std::int64_t id = 0;
    std::string createdOn;
    std::string name;
    std::string description;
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
    std::string code;
    std::string name;
    std::string description;
    bool isShow = false;
    bool isDelete = false;
    std::string createdOn;
    std::string modifiedOn;
};

struct UserRow {
    std::int64_t id = 0;
    std::string loginName;
    std::string passwordHash;
    std::string cName;
    std::string eName;
    std::string nickName;
    std::string relationName;
    std::string avatar;
    std::string email;
    std::string mobileNo;
    std::string ext3;
    std::int64_t status = 0;
    std::int64_t type = 0;
    std::int64_t eid = 0;
    bool isActivated = false;
    bool isDelete = false;
    std::string createdOn;
    std::string modifiedOn;
    // By role id.
    std::vector<RoleRow> roles;
    // By show order.
    std::vector<OrganizationRow> organizations;
    // The name of the school of the first organization ("KT_Name").
    std::string schoolName;
    // The name of the first class among the organizations ("Class_Name").
    std::string className;
};

// nullopt when no user has that login name or id.
fd::ErrorOr<std::optional<UserRow>> findUserByLoginName(Database& db, std::string_view loginName);
fd::ErrorOr<std::optional<UserRow>> findUserById(Database& db, std::int64_t id);

// The user record with every field of the login reply. "U_Password" carries
// `password`: the server keeps only a hash, so the caller passes what the
// user has just proved to know.
fd::Value loginUserRecord(const UserRow& user, std::string_view password);

} // namespace tov::devserver
