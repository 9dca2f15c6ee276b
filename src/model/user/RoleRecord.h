// The shape of one role of a user, shared by every carrier of roles.
#pragma once

#include "model/QandelEntityProtocol.h"

namespace tov {

class RoleRecord : public QandelEntityProtocol {
public:
    TOV_RECORD(RoleRecord, QandelEntityProtocol,
               (JsonNumber, RoleID),
               (JsonText, CreateOn),
               (JsonText, R_RoleName),
               (JsonText, R_Description))
};

} // namespace tov
