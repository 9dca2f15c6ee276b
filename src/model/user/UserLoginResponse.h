// The reply of "User.Login" and "User.UploadAvatar": the logged-in user.
#pragma once

#include "model/BaseObjResponse.h"
#include "model/user/OrganizationRecord.h"
#include "model/user/RoleRecord.h"

#include <vector>

namespace tov {

// The saved session rebuilds its user from a dictionary whose lists already
// hold records; these two let such a record stand for itself.
class UserLoginResponseRoles : public RoleRecord {
public:
    bool acceptsBuiltRecord() const override { return true; }
    TOV_OBJECT(UserLoginResponseRoles, RoleRecord)
};

class UserLoginResponseOrganizations : public OrganizationRecord {
public:
    bool acceptsBuiltRecord() const override { return true; }
    TOV_OBJECT(UserLoginResponseOrganizations, OrganizationRecord)
};

class UserLoginResponseObj : public QandelEntityProtocol {
public:
    TOV_RECORD(UserLoginResponseObj, QandelEntityProtocol,
               (JsonText, U_LoginName),
               (JsonText, U_RelationName),
               (std::vector<fd::Ref<UserLoginResponseRoles>>, Roles),
               (JsonText, U_Avatar),
               (JsonText, U_Ext3),
               (bool, U_IsDelete),
               (std::vector<fd::Ref<UserLoginResponseOrganizations>>, Organizations),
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
               (JsonText, U_NickName),
               (JsonText, KT_Name),
               (JsonText, Class_Name))
};

class UserLoginResponse : public BaseObjResponse {
public:
    TOV_RECORD(UserLoginResponse, BaseObjResponse,
               (fd::Ref<UserLoginResponseObj>, Obj))
};

// Blocks with the envelope's keys that nothing builds; unlike the envelope's
// own blocks they empty a JSON null.
class UserLoginResponseProperty : public QandelEntityProtocol {
public:
    TOV_RECORD(UserLoginResponseProperty, QandelEntityProtocol,
               (JsonText, ObjName),
               (bool, IsList))
};

class UserLoginResponseError : public QandelEntityProtocol {
public:
    TOV_RECORD(UserLoginResponseError, QandelEntityProtocol,
               (JsonNumber, ErrCode),
               (JsonNumber, SubCode),
               (JsonText, RequestArgs),
               (JsonText, ErrMsg))
};

} // namespace tov
