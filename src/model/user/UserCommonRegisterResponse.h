// The reply of "User.CommonRegister": the newly registered user.
#pragma once

#include "model/BaseObjResponse.h"
#include "model/user/RoleRecord.h"

#include <vector>

namespace tov {

class UserCommonRegisterResponseRoles : public RoleRecord {
public:
    TOV_OBJECT(UserCommonRegisterResponseRoles, RoleRecord)
};

class UserCommonRegisterResponseObj : public QandelEntityProtocol {
public:
    JsonText U_LoginName;
    std::vector<fd::Ref<UserCommonRegisterResponseRoles>> Roles;
    JsonText U_Avatar;
    bool U_IsDelete = false;
    JsonText DateModified;
    JsonNumber U_Status;
    JsonText CreateOn;
    bool U_IsActivated = false;
    JsonText U_Password;
    JsonNumber UserID;
    JsonText U_MobileNo;
    JsonNumber U_Type;
    JsonText U_CName;
    JsonText U_NickName;

    using O = UserCommonRegisterResponseObj;
    TOV_OBJECT(UserCommonRegisterResponseObj, QandelEntityProtocol, prop("U_LoginName", &O::U_LoginName),
               prop("Roles", &O::Roles), prop("U_Avatar", &O::U_Avatar), prop("U_IsDelete", &O::U_IsDelete),
               prop("DateModified", &O::DateModified), prop("U_Status", &O::U_Status),
               prop("CreateOn", &O::CreateOn), prop("U_IsActivated", &O::U_IsActivated),
               prop("U_Password", &O::U_Password), prop("UserID", &O::UserID), prop("U_MobileNo", &O::U_MobileNo),
               prop("U_Type", &O::U_Type), prop("U_CName", &O::U_CName), prop("U_NickName", &O::U_NickName))
};

class UserCommonRegisterResponse : public BaseObjResponse {
public:
    fd::Ref<UserCommonRegisterResponseObj> Obj;

    TOV_OBJECT(UserCommonRegisterResponse, BaseObjResponse, prop("Obj", &UserCommonRegisterResponse::Obj))
};

} // namespace tov
