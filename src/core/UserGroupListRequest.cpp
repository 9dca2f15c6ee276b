// The "OrganizationApi.UserGroupList" call.
#include "core/UserGroupListRequest.h"

#include "model/organization/UserGroupListResponse.h"

namespace tov {

void UserGroupListRequest::UserGroupList(QandelCallback callback, const fd::Value& userID)
{
    QandelParams params{{"userID", userID.description()}};
    send(HTTPVerb::GET, "OrganizationApi.UserGroupList", params, std::move(callback),
         UserGroupListResponse::staticClass());
}

} // namespace tov
