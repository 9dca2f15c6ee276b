// The shape of one role of a user, shared by every carrier of roles.
#pragma once

#include "model/QandelEntityProtocol.h"

namespace tov {

class RoleRecord : public QandelEntityProtocol {
public:
    JsonNumber RoleID;
    JsonText CreateOn;
    JsonText R_RoleName;
    JsonText R_Description;

    TOV_OBJECT(RoleRecord, QandelEntityProtocol, prop("RoleID", &RoleRecord::RoleID),
               prop("CreateOn", &RoleRecord::CreateOn), prop("R_RoleName", &RoleRecord::R_RoleName),
               prop("R_Description", &RoleRecord::R_Description))
};

} // namespace tov
