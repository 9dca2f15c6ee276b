// The "OrganizationApi.OrganizationUserList" call.
#include "core/OrganizationUserListRequest.h"

#include "model/organization/OrganizationUserListResponse.h"

namespace tov {

// Fetches one page of an organization's users by GET; the id is the organization's, not the
// caller's.
void OrganizationUserListRequest::OrganizationUserList(QandelCallback callback, const fd::Value& organizationId,
                                                       int pageNo, int pageSize)
{
    // The integers become decimal text, so page 2 of 20 is sent as "2" and "20".
    QandelParams params{
        {"organizationId", organizationId.description()},
        {"pageNo", std::to_string(pageNo)},
        {"pageSize", std::to_string(pageSize)},
    };
    send(HTTPVerb::GET, "OrganizationApi.OrganizationUserList", params, std::move(callback),
         OrganizationUserListResponse::staticClass());
}

} // namespace tov
