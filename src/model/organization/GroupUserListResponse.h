// The reply of "OrganizationApi.GroupUserList": the members of a chat group.
#pragma once

#include "model/BaseListResponse.h"
#include "model/user/RoleRecord.h"

#include <vector>

namespace tov {

class GroupUserListResponseRoles : public RoleRecord {
public:
    TOV_OBJECT(GroupUserListResponseRoles, RoleRecord)
};

// Derives from the list envelope, yet is a plain entity record: it reads and
// archives only its own fields, so its Property and Error stay empty.
class GroupUserListResponseList : public BaseListResponse {
public:
    TOV_RECORD(GroupUserListResponseList, BaseListResponse,
               (JsonText, U_LoginName),
               (std::vector<fd::Ref<GroupUserListResponseRoles>>, Roles),
               (JsonText, U_Avatar),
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

    bool isRecordField(const fd::Class& level, const fd::Property&) const override { return !isEnvelopeLevel(level); }
};

class GroupUserListResponse : public BaseListResponse {
public:
    TOV_RECORD(GroupUserListResponse, BaseListResponse,
               (std::vector<fd::Ref<GroupUserListResponseList>>, List))
};

} // namespace tov
