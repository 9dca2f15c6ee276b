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
    TOV_RECORD(GetUseByLoginNameResponseObj, QandelEntityProtocol,
               (JsonText, U_LoginName),
               (JsonText, U_RelationName),
               (std::vector<fd::Ref<GetUseByLoginNameResponseRoles>>, Roles),
               (JsonText, U_Avatar),
               (JsonText, U_Ext3),
               (bool, U_IsDelete),
               (std::vector<fd::Ref<GetUseByLoginNameResponseOrganizations>>, Organizations),
               (JsonText, DateModified),
               (JsonNumber, U_Status),
               (JsonText, CreateOn),
               (JsonText, U_Email),
               (bool, U_IsActivated),
               (JsonText, U_Password),
               (JsonNumber, UserID),
               (JsonText, U_MobileNo),
               (JsonNumber, U_EID),
               (JsonNumber, U_Type),
               (JsonText, U_EName),
               (JsonText, U_CName),
               (JsonText, U_NickName))
};

class GetUseByLoginNameResponse : public BaseObjResponse {
public:
    TOV_RECORD(GetUseByLoginNameResponse, BaseObjResponse,
               (fd::Ref<GetUseByLoginNameResponseObj>, Obj))
};

} // namespace tov
