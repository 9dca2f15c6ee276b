// The "OrganizationApi.OrganizationList" call.
#include "core/OrganizationListRequest.h"

#include "model/organization/OrganizationListResponse.h"

namespace tov {

// Fetches one page of a user's organizations by GET, with OrganizationListResponse as the reply
// class.
void OrganizationListRequest::OrganizationList(QandelCallback callback, const fd::Value& userID, int pageNo,
                                               int pageSize)
{
    // The key is spelled "userID" here but "userId" in other organization calls; each spelling
    // belongs to its own call.
    QandelParams params{
        {"userID", userID.description()},
        {"pageNo", std::to_string(pageNo)},
        {"pageSize", std::to_string(pageSize)},
    };
    send(HTTPVerb::GET, "OrganizationApi.OrganizationList", params, std::move(callback),
         OrganizationListResponse::staticClass());
}

} // namespace tov
