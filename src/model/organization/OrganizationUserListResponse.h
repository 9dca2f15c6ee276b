// The reply of "OrganizationApi.OrganizationUserList": the members of a class.
#pragma once

#include "model/BaseListResponse.h"
#include "model/user/RoleRecord.h"

#include <vector>

namespace tov {

class OrganizationUserListResponseRoles : public RoleRecord {
public:
    TOV_OBJECT(OrganizationUserListResponseRoles, RoleRecord)
};

class OrganizationUserListResponseList : public QandelEntityProtocol {
public:
    JsonText U_LoginName;
    JsonText U_RelationName;
    std::vector<fd::Ref<OrganizationUserListResponseRoles>> Roles;
    JsonText U_Avatar;
    JsonText U_Ext3;
    bool U_IsDelete = false;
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

    using L = OrganizationUserListResponseList;
    TOV_OBJECT(OrganizationUserListResponseList, QandelEntityProtocol, prop("U_LoginName", &L::U_LoginName),
               prop("U_RelationName", &L::U_RelationName), prop("Roles", &L::Roles), prop("U_Avatar", &L::U_Avatar),
               prop("U_Ext3", &L::U_Ext3), prop("U_IsDelete", &L::U_IsDelete),
               prop("DateModified", &L::DateModified), prop("U_Status", &L::U_Status),
               prop("CreateOn", &L::CreateOn), prop("U_Email", &L::U_Email),
               prop("U_IsActivated", &L::U_IsActivated), prop("U_Password", &L::U_Password),
               prop("UserID", &L::UserID), prop("U_MobileNo", &L::U_MobileNo), prop("U_Type", &L::U_Type),
               prop("U_EName", &L::U_EName), prop("U_CName", &L::U_CName))
};

class OrganizationUserListResponse : public BaseListResponse {
public:
    std::vector<fd::Ref<OrganizationUserListResponseList>> List;

    TOV_OBJECT(OrganizationUserListResponse, BaseListResponse, prop("List", &OrganizationUserListResponse::List))
};

} // namespace tov
