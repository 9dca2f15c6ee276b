// The reply of "OrganizationApi.OrganizationList": the user's schools and classes.
#pragma once

#include "model/BaseListResponse.h"
#include "model/user/OrganizationRecord.h"

#include <vector>

namespace tov {

// The whole organisation shape, the school id included.
class OrganizationListResponseList : public OrganizationRecord {
public:
    TOV_RECORD(OrganizationListResponseList, OrganizationRecord,
               (JsonNumber, O_SchoolID))
};

class OrganizationListResponse : public BaseListResponse {
public:
    TOV_RECORD(OrganizationListResponse, BaseListResponse,
               (std::vector<fd::Ref<OrganizationListResponseList>>, List))
};

} // namespace tov
