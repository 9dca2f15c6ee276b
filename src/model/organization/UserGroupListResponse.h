// The reply of "OrganizationApi.UserGroupList": the user's chat groups.
#pragma once

#include "model/BaseListResponse.h"
#include "model/user/OrganizationRecord.h"

#include <vector>

namespace tov {

// A chat group is an organisation: its id is OrganizationID, its name O_Name.
class UserGroupListResponseList : public OrganizationRecord {
public:
    TOV_OBJECT(UserGroupListResponseList, OrganizationRecord)
};

class UserGroupListResponse : public BaseListResponse {
public:
    TOV_RECORD(UserGroupListResponse, BaseListResponse,
               (std::vector<fd::Ref<UserGroupListResponseList>>, List))
};

} // namespace tov
