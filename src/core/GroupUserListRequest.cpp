// The "OrganizationApi.GroupUserList" call.
#include "core/GroupUserListRequest.h"

#include "model/organization/GroupUserListResponse.h"

namespace tov {

// Requests the members of one group by GET; no page parameters are sent, unlike the organization's
// user list.
void GroupUserListRequest::GroupUserList(QandelCallback callback, const fd::Value& groupId)
{
    QandelParams params{{"groupId", groupId.description()}};
    send(HTTPVerb::GET, "OrganizationApi.GroupUserList", params, std::move(callback),
         GroupUserListResponse::staticClass());
}

} // namespace tov
