// The reply of "OrganizationApi.OrganizationList": the user's schools and classes.
#pragma once

#include "model/BaseListResponse.h"
#include "model/user/OrganizationRecord.h"

#include <vector>

namespace tov {

// The whole organisation shape, the school id included.
class OrganizationListResponseList : public OrganizationRecord {
public:
    JsonNumber O_SchoolID;

    TOV_OBJECT(OrganizationListResponseList, OrganizationRecord,
               prop("O_SchoolID", &OrganizationListResponseList::O_SchoolID))
};

class OrganizationListResponse : public BaseListResponse {
public:
    std::vector<fd::Ref<OrganizationListResponseList>> List;

    TOV_OBJECT(OrganizationListResponse, BaseListResponse, prop("List", &OrganizationListResponse::List))
};

} // namespace tov
