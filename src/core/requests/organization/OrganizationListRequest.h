// "OrganizationApi.OrganizationList": one page of the user's schools and classes.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class OrganizationListRequest : public QandelRequest<OrganizationListRequest> {
public:
    // The callback receives a OrganizationListResponse or the client's error.
    void OrganizationList(QandelCallback callback, const fd::Value& userID, int pageNo, int pageSize);
};

} // namespace tov
