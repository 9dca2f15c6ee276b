// The reply of "OrganizationApi.OrganizationUserList": the members of a class.
#pragma once

#include "model/BaseListResponse.h"
#include "model/user/RoleRecord.h"

#include <vector>

namespace tov {

// Nests three levels of records: the list envelope holds the members, and each member holds its
// own vector of roles. The role class adds no field to RoleRecord; it only gives this reply an
// element type of its own.
class OrganizationUserListResponseRoles : public RoleRecord {
public:
    TOV_OBJECT(OrganizationUserListResponseRoles, RoleRecord)
};

// Unlike the chat group's member record, this one derives straight from the entity base, so it
// needs no isRecordField override to keep envelope fields out. It also carries U_RelationName and
// U_Ext3, which that record lacks.
class OrganizationUserListResponseList : public QandelEntityProtocol {
public:
    TOV_RECORD(OrganizationUserListResponseList, QandelEntityProtocol,
               (JsonText, U_LoginName),
               (JsonText, U_RelationName),
               (std::vector<fd::Ref<OrganizationUserListResponseRoles>>, Roles),
               (JsonText, U_Avatar),
               (JsonText, U_Ext3),
               (bool, U_IsDelete),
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

class OrganizationUserListResponse : public BaseListResponse {
public:
    TOV_RECORD(OrganizationUserListResponse, BaseListResponse,
               (std::vector<fd::Ref<OrganizationUserListResponseList>>, List))
};

} // namespace tov
