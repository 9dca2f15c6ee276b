// The reply of "User.CommonRegister": the newly registered user.
#pragma once

#include "model/BaseObjResponse.h"
#include "model/user/RoleRecord.h"

#include <vector>

namespace tov {

// Describes a reply in three layers: the response adds Obj to the base reply, Obj holds one user,
// and that user holds a list of role records. The role class adds no field to RoleRecord; it only
// gives this reply's list an element type of its own.
class UserCommonRegisterResponseRoles : public RoleRecord {
public:
    TOV_OBJECT(UserCommonRegisterResponseRoles, RoleRecord)
};

// Unlike the user in UserGetResponse.h, this one has no Organizations, U_Email or U_EName, but
// does have U_NickName.
class UserCommonRegisterResponseObj : public QandelEntityProtocol {
public:
    TOV_RECORD(UserCommonRegisterResponseObj, QandelEntityProtocol,
               (JsonText, U_LoginName),
               (std::vector<fd::Ref<UserCommonRegisterResponseRoles>>, Roles),
               (JsonText, U_Avatar),
               (bool, U_IsDelete),
               (JsonText, DateModified),
               (JsonNumber, U_Status),
               (JsonText, CreateOn),
               (bool, U_IsActivated),
               (JsonText, U_Password),
               (JsonNumber, UserID),
               (JsonText, U_MobileNo),
               (JsonNumber, U_Type),
               (JsonText, U_CName),
               (JsonText, U_NickName))
};

class UserCommonRegisterResponse : public BaseObjResponse {
public:
    TOV_RECORD(UserCommonRegisterResponse, BaseObjResponse,
               (fd::Ref<UserCommonRegisterResponseObj>, Obj))
};

} // namespace tov
