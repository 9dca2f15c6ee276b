// "OrganizationApi.UserGroupList": the user's chat groups.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class UserGroupListRequest : public QandelRequest<UserGroupListRequest> {
public:
    // The callback receives a UserGroupListResponse or the client's error.
    void UserGroupList(QandelCallback callback, const fd::Value& userID);
};

} // namespace tov
