// The reply of "User.Get": another user's profile.
#pragma once

#include "model/BaseObjResponse.h"
#include "model/user/OrganizationRecord.h"
#include "model/user/RoleRecord.h"

#include <vector>

namespace tov {

// Describes a reply whose Obj is one user holding two lists, roles and organisations. The elements
// of both lists derive from the shared record shapes, so a field added to RoleRecord or
// OrganizationRecord shows up here too. The role class adds nothing to its shape, while the
// organisation class adds one field.
class UserGetResponseRoles : public RoleRecord {
public:
    TOV_OBJECT(UserGetResponseRoles, RoleRecord)
};

// The whole organisation shape, the school id included.
class UserGetResponseOrganizations : public OrganizationRecord {
public:
    TOV_RECORD(UserGetResponseOrganizations, OrganizationRecord,
               (JsonNumber, O_SchoolID))
};

// Carries sixteen of the twenty fields of UserRecordShape, in the same relative order;
// U_RelationName, U_Ext3, U_EID and U_NickName are the four left out.
class UserGetResponseObj : public QandelEntityProtocol {
public:
    TOV_RECORD(UserGetResponseObj, QandelEntityProtocol,
               (JsonText, U_LoginName),
               (std::vector<fd::Ref<UserGetResponseRoles>>, Roles),
               (JsonText, U_Avatar),
               (bool, U_IsDelete),
               (std::vector<fd::Ref<UserGetResponseOrganizations>>, Organizations),
               (JsonText, DateModified),
               (JsonNumber, U_Status),
               (JsonText, CreateOn),
               (JsonText, U_Email),
               (bool, U_IsActivated),
               (JsonText, U_Password),
               (JsonNumber, UserID),
               (JsonText, U_MobileNo),
               (JsonNumber, U_Type),
               (JsonText, U_EName),
               (JsonText, U_CName))
};

class UserGetResponse : public BaseObjResponse {
public:
    TOV_RECORD(UserGetResponse, BaseObjResponse,
               (fd::Ref<UserGetResponseObj>, Obj))
};

} // namespace tov
