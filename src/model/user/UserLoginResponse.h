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
    JsonText U_LoginName;
    JsonText U_RelationName;
    std::vector<fd::Ref<UserLoginResponseRoles>> Roles;
    JsonText U_Avatar;
    JsonText U_Ext3;
    bool U_IsDelete = false;
    std::vector<fd::Ref<UserLoginResponseOrganizations>> Organizations;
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
    JsonText KT_Name;
    JsonText Class_Name;

    using O = UserLoginResponseObj;
    TOV_OBJECT(UserLoginResponseObj, QandelEntityProtocol, prop("U_LoginName", &O::U_LoginName),
               prop("U_RelationName", &O::U_RelationName), prop("Roles", &O::Roles), prop("U_Avatar", &O::U_Avatar),
               prop("U_Ext3", &O::U_Ext3), prop("U_IsDelete", &O::U_IsDelete),
               prop("Organizations", &O::Organizations), prop("DateModified", &O::DateModified),
               prop("U_Status", &O::U_Status), prop("CreateOn", &O::CreateOn), prop("U_Email", &O::U_Email),
               prop("U_IsActivated", &O::U_IsActivated), prop("U_Password", &O::U_Password),
               prop("UserID", &O::UserID), prop("U_MobileNo", &O::U_MobileNo), prop("U_EID", &O::U_EID),
               prop("U_Type", &O::U_Type), prop("U_EName", &O::U_EName), prop("U_CName", &O::U_CName),
               prop("U_NickName", &O::U_NickName), prop("KT_Name", &O::KT_Name),
               prop("Class_Name", &O::Class_Name))
};

class UserLoginResponse : public BaseObjResponse {
public:
    fd::Ref<UserLoginResponseObj> Obj;

    TOV_OBJECT(UserLoginResponse, BaseObjResponse, prop("Obj", &UserLoginResponse::Obj))
};

// Blocks with the envelope's keys that nothing builds; unlike the envelope's
// own blocks they empty a JSON null.
class UserLoginResponseProperty : public QandelEntityProtocol {
public:
    JsonText ObjName;
    bool IsList = false;

    TOV_OBJECT(UserLoginResponseProperty, QandelEntityProtocol, prop("ObjName", &UserLoginResponseProperty::ObjName),
               prop("IsList", &UserLoginResponseProperty::IsList))
};

class UserLoginResponseError : public QandelEntityProtocol {
public:
    JsonNumber ErrCode;
    JsonNumber SubCode;
    JsonText RequestArgs;
    JsonText ErrMsg;

    using E = UserLoginResponseError;
    TOV_OBJECT(UserLoginResponseError, QandelEntityProtocol, prop("ErrCode", &E::ErrCode),
               prop("SubCode", &E::SubCode), prop("RequestArgs", &E::RequestArgs), prop("ErrMsg", &E::ErrMsg))
};

} // namespace tov
