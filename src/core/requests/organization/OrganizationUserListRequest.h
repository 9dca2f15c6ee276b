// "OrganizationApi.OrganizationUserList": one page of the members of a class.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class OrganizationUserListRequest : public QandelRequest<OrganizationUserListRequest> {
public:
    // The callback receives a OrganizationUserListResponse or the client's error.
    void OrganizationUserList(QandelCallback callback, const fd::Value& organizationId, int pageNo, int pageSize);
};

} // namespace tov
