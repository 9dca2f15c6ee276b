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
    JsonText U_LoginName;
    std::vector<fd::Ref<GroupUserListResponseRoles>> Roles;
    JsonText U_Avatar;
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

    bool isRecordField(const fd::Class& level, const fd::Property&) const override { return !isEnvelopeLevel(level); }

    using L = GroupUserListResponseList;
    TOV_OBJECT(GroupUserListResponseList, BaseListResponse, prop("U_LoginName", &L::U_LoginName),
               prop("Roles", &L::Roles), prop("U_Avatar", &L::U_Avatar), prop("U_IsDelete", &L::U_IsDelete),
               prop("DateModified", &L::DateModified), prop("U_Status", &L::U_Status),
               prop("CreateOn", &L::CreateOn), prop("U_Email", &L::U_Email),
               prop("U_IsActivated", &L::U_IsActivated), prop("U_Password", &L::U_Password),
               prop("UserID", &L::UserID), prop("U_MobileNo", &L::U_MobileNo), prop("U_Type", &L::U_Type),
               prop("U_EName", &L::U_EName), prop("U_CName", &L::U_CName))
};

class GroupUserListResponse : public BaseListResponse {
public:
    std::vector<fd::Ref<GroupUserListResponseList>> List;

    TOV_OBJECT(GroupUserListResponse, BaseListResponse, prop("List", &GroupUserListResponse::List))
};

} // namespace tov
