// The reply of "User.Login" and "User.UploadAvatar": the logged-in user.
#pragma once

#include "model/BaseObjResponse.h"
#include "model/user/OrganizationRecord.h"
#include "model/user/RoleRecord.h"
#include "model/user/UserRecordShape.h"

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

// The shape's twenty fields, then the school's and the first class's names.
class UserLoginResponseObj : public UserRecordShape<UserLoginResponseRoles, UserLoginResponseOrganizations> {
public:
    JsonText KT_Name{};
    JsonText Class_Name{};

    TOV_OBJECT(UserLoginResponseObj, QandelEntityProtocol, shapeProperties(prop),
               prop("KT_Name", &UserLoginResponseObj::KT_Name), prop("Class_Name", &UserLoginResponseObj::Class_Name))
};

class UserLoginResponse : public BaseObjResponse {
public:
    TOV_RECORD(UserLoginResponse, BaseObjResponse, (fd::Ref<UserLoginResponseObj>, Obj))
};

// Blocks with the envelope's keys that nothing builds; unlike the envelope's
// own blocks they empty a JSON null.
class UserLoginResponseProperty : public QandelEntityProtocol {
public:
    TOV_RECORD(UserLoginResponseProperty, QandelEntityProtocol, (JsonText, ObjName), (bool, IsList))
};

class UserLoginResponseError : public QandelEntityProtocol {
public:
    TOV_RECORD(UserLoginResponseError, QandelEntityProtocol, (JsonNumber, ErrCode), (JsonNumber, SubCode),
               (JsonText, RequestArgs), (JsonText, ErrMsg))
};

} // namespace tov
