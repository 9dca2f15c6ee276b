// The "OrganizationApi.CreateGroup" call.
#include "core/CreateGroupRequest.h"

#include "model/BaseObjResponse.h"

namespace tov {

// Sends a new group's owner id, name and member JSON as one GET, with BaseObjResponse as the reply
// class.
void CreateGroupRequest::CreateGroup(QandelCallback callback, const fd::Value& userId, std::string_view name,
                                     std::string_view userJson)
{
    // userJson is passed through as ready-made text; nothing here parses it.
    QandelParams params{
        {"userId", userId.description()},
        {"name", std::string(name)},
        {"userJson", std::string(userJson)},
    };
    send(HTTPVerb::GET, "OrganizationApi.CreateGroup", params, std::move(callback), BaseObjResponse::staticClass(),
         std::string(), 0);
}

} // namespace tov
