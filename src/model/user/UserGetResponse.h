// The reply of "User.Get": another user's profile.
#pragma once

#include "model/BaseObjResponse.h"
#include "model/user/OrganizationRecord.h"
#include "model/user/RoleRecord.h"

#include <vector>

namespace tov {

class UserGetResponseRoles : public RoleRecord {
public:
    TOV_OBJECT(UserGetResponseRoles, RoleRecord)
};

// The whole organisation shape, the school id included.
class UserGetResponseOrganizations : public OrganizationRecord {
public:
    JsonNumber O_SchoolID;

    TOV_OBJECT(UserGetResponseOrganizations, OrganizationRecord,
               prop("O_SchoolID", &UserGetResponseOrganizations::O_SchoolID))
};

class UserGetResponseObj : public QandelEntityProtocol {
public:
    JsonText U_LoginName;
    std::vector<fd::Ref<UserGetResponseRoles>> Roles;
    JsonText U_Avatar;
    bool U_IsDelete = false;
    std::vector<fd::Ref<UserGetResponseOrganizations>> Organizations;
    JsonText DateModified;
    JsonNumber U_Status;
    JsonText CreateOn;
    JsonText U_Email;
    bool U_IsActivated = false;
    JsonText U_Password;
    JsonNumber UserID;
    JsonText U_MobileNo;
    JsonNumber U_Type;
    JsonText U_EName;
    JsonText U_CName;

    using O = UserGetResponseObj;
    TOV_OBJECT(UserGetResponseObj, QandelEntityProtocol, prop("U_LoginName", &O::U_LoginName),
               prop("Roles", &O::Roles), prop("U_Avatar", &O::U_Avatar), prop("U_IsDelete", &O::U_IsDelete),
               prop("Organizations", &O::Organizations), prop("DateModified", &O::DateModified),
               prop("U_Status", &O::U_Status), prop("CreateOn", &O::CreateOn), prop("U_Email", &O::U_Email),
               prop("U_IsActivated", &O::U_IsActivated), prop("U_Password", &O::U_Password),
               prop("UserID", &O::UserID), prop("U_MobileNo", &O::U_MobileNo), prop("U_Type", &O::U_Type),
               prop("U_EName", &O::U_EName), prop("U_CName", &O::U_CName))
};

class UserGetResponse : public BaseObjResponse {
public:
    fd::Ref<UserGetResponseObj> Obj;

    TOV_OBJECT(UserGetResponse, BaseObjResponse, prop("Obj", &UserGetResponse::Obj))
};

} // namespace tov
