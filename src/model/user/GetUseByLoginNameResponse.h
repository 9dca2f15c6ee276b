// The reply of "User.GetUseByLoginName": a user found by login name.
#pragma once

#include "model/BaseObjResponse.h"
#include "model/user/OrganizationRecord.h"
#include "model/user/RoleRecord.h"
#include "model/user/UserRecordShape.h"

namespace tov {

// Binds this reply's own role and organisation classes into the shared user shape and puts one
// such user in Obj, so there is a single record here and no list envelope.
class GetUseByLoginNameResponseRoles : public RoleRecord {
public:
    TOV_OBJECT(GetUseByLoginNameResponseRoles, RoleRecord)
};

class GetUseByLoginNameResponseOrganizations : public OrganizationRecord {
public:
    TOV_OBJECT(GetUseByLoginNameResponseOrganizations, OrganizationRecord)
};

class GetUseByLoginNameResponseObj
    : public UserRecordShape<GetUseByLoginNameResponseRoles, GetUseByLoginNameResponseOrganizations> {
public:
    // The fields come from shapeProperties instead of being listed here, and the parent named is
    // QandelEntityProtocol, not the C++ base UserRecordShape.
    TOV_OBJECT(GetUseByLoginNameResponseObj, QandelEntityProtocol, shapeProperties(prop))
};

class GetUseByLoginNameResponse : public BaseObjResponse {
public:
    TOV_RECORD(GetUseByLoginNameResponse, BaseObjResponse, (fd::Ref<GetUseByLoginNameResponseObj>, Obj))
};

} // namespace tov
