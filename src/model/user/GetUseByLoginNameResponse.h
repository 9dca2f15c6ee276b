// The reply of "User.GetUseByLoginName": a user found by login name.
#pragma once

#include "model/BaseObjResponse.h"
#include "model/user/OrganizationRecord.h"
#include "model/user/RoleRecord.h"

#include <vector>

namespace tov {

class GetUseByLoginNameResponseRoles : public RoleRecord {
public:
    TOV_OBJECT(GetUseByLoginNameResponseRoles, RoleRecord)
};

class GetUseByLoginNameResponseOrganizations : public OrganizationRecord {
public:
    TOV_OBJECT(GetUseByLoginNameResponseOrganizations, OrganizationRecord)
};

class GetUseByLoginNameResponseObj : public QandelEntityProtocol {
public:
    JsonText U_LoginName;
    JsonText U_RelationName;
    std::vector<fd::Ref<GetUseByLoginNameResponseRoles>> Roles;
    JsonText U_Avatar;
    JsonText U_Ext3;
    bool U_IsDelete = false;
    std::vector<fd::Ref<GetUseByLoginNameResponseOrganizations>> Organizations;
    JsonText DateModified;
    JsonNumber U_Status;
    JsonText CreateOn;
    JsonText U_Email;
    bool U_IsActivated = false;
    JsonText U_Password;
    JsonNumber UserID;
    JsonText U_MobileNo;
    JsonNumber U_EID;
    JsonNumber U_Type;
    JsonText U_EName;
    JsonText U_CName;
    JsonText U_NickName;

    using O = GetUseByLoginNameResponseObj;
    TOV_OBJECT(GetUseByLoginNameResponseObj, QandelEntityProtocol, prop("U_LoginName", &O::U_LoginName),
               prop("U_RelationName", &O::U_RelationName), prop("Roles", &O::Roles), prop("U_Avatar", &O::U_Avatar),
               prop("U_Ext3", &O::U_Ext3), prop("U_IsDelete", &O::U_IsDelete),
               prop("Organizations", &O::Organizations), prop("DateModified", &O::DateModified),
               prop("U_Status", &O::U_Status), prop("CreateOn", &O::CreateOn), prop("U_Email", &O::U_Email),
               prop("U_IsActivated", &O::U_IsActivated), prop("U_Password", &O::U_Password),
               prop("UserID", &O::UserID), prop("U_MobileNo", &O::U_MobileNo), prop("U_EID", &O::U_EID),
               prop("U_Type", &O::U_Type), prop("U_EName", &O::U_EName), prop("U_CName", &O::U_CName),
               prop("U_NickName", &O::U_NickName))
};

class GetUseByLoginNameResponse : public BaseObjResponse {
public:
    fd::Ref<GetUseByLoginNameResponseObj> Obj;

    TOV_OBJECT(GetUseByLoginNameResponse, BaseObjResponse, prop("Obj", &GetUseByLoginNameResponse::Obj))
};

} // namespace tov
