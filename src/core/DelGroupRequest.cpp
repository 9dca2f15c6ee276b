// The "OrganizationApi.DelGroup" call.
#include "core/DelGroupRequest.h"

#include "model/BaseObjResponse.h"

namespace tov {

// Sends a GET carrying only the group's id, rendered as text by description(), with
// BaseObjResponse as the reply class.
void DelGroupRequest::DelGroup(QandelCallback callback, const fd::Value& groupId)
{
    QandelParams params{{"groupId", groupId.description()}};
    send(HTTPVerb::GET, "OrganizationApi.DelGroup", params, std::move(callback), BaseObjResponse::staticClass(),
         std::string(), 0);
}

} // namespace tov
